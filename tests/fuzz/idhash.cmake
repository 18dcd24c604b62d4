# ID keys and URL keys: reading arbitrary text, and the write-read round trip.
velmora_fuzz(idhash ${PROJECT_SOURCE_DIR}/src/sys/idkey.cpp)
