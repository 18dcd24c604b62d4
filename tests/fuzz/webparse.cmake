# Range and Accept-Encoding in the file responder, the client address headers, and arbitrary
# targets through the router with its ".well-known" folder. ServeContent and RealIP live beside
# the router, so the router and what it calls come along.
set(web ${PROJECT_SOURCE_DIR}/src/web)
set(core ${PROJECT_SOURCE_DIR}/src/core)
velmora_fuzz(webparse ${web}/static.cpp ${web}/router.cpp ${web}/web.cpp ${web}/http.cpp
  ${web}/url.cpp ${web}/multipart.cpp ${web}/templates.cpp ${core}/log.cpp ${core}/lang.cpp
  ${core}/file.cpp ${core}/resources.cpp ${core}/app.cpp ${core}/platform_posix.cpp
  ${core}/json.cpp ${core}/random.cpp ${core}/spool.cpp ${CMAKE_CURRENT_SOURCE_DIR}/webparse_ws.cpp)
target_link_libraries(fuzz_webparse PRIVATE CURL::libcurl ZLIB::ZLIB PkgConfig::CTEMPLATE OpenSSL::Crypto
  nlohmann_json::nlohmann_json yaml-cpp)
