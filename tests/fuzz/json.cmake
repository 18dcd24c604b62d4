# The reader of every JSON request body and token: syntax, nesting limit and the round trip.
velmora_fuzz(json ${PROJECT_SOURCE_DIR}/src/core/json.cpp)
