# The multipart/form-data parser; it decodes RFC 5987 file names with libcurl, and reads a
# request's body from memory or from its spooled file.
set(core ${PROJECT_SOURCE_DIR}/src/core)
velmora_fuzz(multipart ${PROJECT_SOURCE_DIR}/src/web/multipart.cpp
  ${PROJECT_SOURCE_DIR}/src/web/http.cpp ${core}/spool.cpp ${core}/platform_posix.cpp)
target_link_libraries(fuzz_multipart PRIVATE CURL::libcurl)
