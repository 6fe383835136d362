/* The monitor's output: whole buffers onto a descriptor, a full descriptor waited for, an
 * interrupted write ending the program, and a write that fails reported once on stderr. */
#ifndef DEV_OUTPUT_H
#define DEV_OUTPUT_H

#include <cstddef>

/* Writes all `length` bytes to `fd`. A full descriptor (EAGAIN) is waited for with poll, never
 * dropped. A SIGINT that interrupts the write or the wait takes the exit path. Any other error:
 * one line on stderr naming it, and -1. 0 when everything was written. */
int DEV_Output_Write(int fd, const void *data, size_t length);

/* Puts standard output on DEV_Output_Write, buffered as before (by line on a terminal, by block
 * elsewhere), so that every puts and printf of the drivers and the report goes through it. A
 * write that fails marks the output failed: the next safe point ends the program with status 1. */
void DEV_Output_Stdout(void);

/* Set once standard output has failed; later output is dropped. */
extern volatile int DEV_Output_Failed;

/* One attempt to write `length` bytes without waiting and without changing the descriptor's
 * flags: when poll finds room, at most PIPE_BUF bytes are written; the rest is dropped. Safe in a
 * signal handler. */
void DEV_Output_Attempt(int fd, const void *data, size_t length);

#endif
