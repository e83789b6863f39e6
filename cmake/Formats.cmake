# CONVEYOR_FORMATS: the source formats of resources/formats.txt as one phrase
# ("JPEG, BMP, ... and AVIF"), for every text that names them. The phrase is
# also written to <build>/formats.txt, where the Debian package's description
# takes it from.
file(STRINGS ${PROJECT_SOURCE_DIR}/resources/formats.txt conveyor_format_list REGEX "^[^#]")
list(POP_BACK conveyor_format_list conveyor_last_format)
list(JOIN conveyor_format_list ", " CONVEYOR_FORMATS)
string(APPEND CONVEYOR_FORMATS " and ${conveyor_last_format}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/resources/formats.txt)
file(WRITE ${PROJECT_BINARY_DIR}/formats.txt "${CONVEYOR_FORMATS}\n")
