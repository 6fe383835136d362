# Writes OUTPUT, a C++ file holding the page's files (INDEX, SCRIPT, STYLE) as string views, so
# that the program serves them without reading anything at run time.
function(envmon_embed_text variable path out)
  file(READ ${path} content)
  string(FIND "${content}" ")envmon\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${path} holds the raw string's end marker")
  endif()
  set(${out} "${${out}}extern const std::string_view ${variable} = R\"envmon(${content})envmon\";\n"
    PARENT_SCOPE)
endfunction()

set(source "// Generated from src/publisher/web by cmake/embed_web_assets.cmake.\n")
string(APPEND source "#include \"web_assets.h\"\n\nnamespace publisher {\n\n")
envmon_embed_text(kIndexHtml ${INDEX} source)
envmon_embed_text(kEnvmonJs ${SCRIPT} source)
envmon_embed_text(kEnvmonCss ${STYLE} source)
string(APPEND source "\n}  // namespace publisher\n")
file(WRITE ${OUTPUT}.new "${source}")
file(COPY_FILE ${OUTPUT}.new ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.new)
