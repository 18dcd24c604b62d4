# The multipart/form-data parser; it decodes RFC 5987 file names with libcurl.
velmora_fuzz(multipart ${PROJECT_SOURCE_DIR}/src/web/multipart.cpp)
target_link_libraries(fuzz_multipart PRIVATE CURL::libcurl)
