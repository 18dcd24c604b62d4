# Markdown rendering of message text: MDEscape, cmark-gfm with tables, source-highlight.
velmora_fuzz(markdown
  ${PROJECT_SOURCE_DIR}/src/sys/mdescape.cpp
  ${PROJECT_SOURCE_DIR}/src/tickets/markdown.cpp
  ${PROJECT_SOURCE_DIR}/src/core/resources.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/markdown_resources.cpp)

if(NOT TARGET PkgConfig::CMARK)
  pkg_check_modules(CMARK REQUIRED IMPORTED_TARGET libcmark-gfm)
endif()
if(NOT TARGET PkgConfig::SRCHILITE)
  pkg_check_modules(SRCHILITE REQUIRED IMPORTED_TARGET source-highlight)
endif()
target_link_libraries(fuzz_markdown PRIVATE PkgConfig::CMARK PkgConfig::SRCHILITE)

# The program's embedded-file table comes from the main build; this target carries the style
# file itself, as a string literal generated from the resource.
set(style ${PROJECT_SOURCE_DIR}/resources/markdown/monokai.style)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${style})
file(READ ${style} style_text)
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/markdown_fuzz/markdown_style.inc
  CONTENT "R\"velmora_style(${style_text})velmora_style\"\n" @ONLY)
target_include_directories(fuzz_markdown PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/markdown_fuzz)
