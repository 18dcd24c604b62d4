# The per-user state file decoder (CBOR with typed values) and its encoder.
velmora_fuzz(states ${PROJECT_SOURCE_DIR}/src/ws/state_codec.cpp
  ${PROJECT_SOURCE_DIR}/src/ws/state_value.cpp)
