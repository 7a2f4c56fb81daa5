# Built-in resources: turns the files in resources/ into the generated
# namespace BinaryData (BinaryData.h plus one BinaryDataN.cpp per file) with
# JUCE's juceaide, and builds them into the static library quernfeld_binary_data.
#
# Include after find_package(JUCE): include(cmake/Resources.cmake)
#
# Unlike juce_add_binary_data, the generation step depends on the content of
# every resource file, so editing an image or the layout regenerates the table.

get_filename_component(QUERNFELD_RESOURCE_DIR "${CMAKE_CURRENT_LIST_DIR}/../resources" ABSOLUTE)

# Resource order: the order of BinaryData::namedResourceList and originalFilenames.
set(QUERNFELD_RESOURCE_FILES
    panel_alt2.png
    panel_lit_alt2.png
    room_closet.wav
    room_booth.wav
    room_small.wav
    panel_bg.jpg
    panel_lit.png
    panel_alt.png
    panel_lit_alt.png
    cap_red.png
    cap_dark.png
    cap_blue.png
    cap_knurl.png
    cap_light.png
    toggle_vertical.png
    toggle_horizontal.png
    layout.json
    ArchivoNarrow-Bold.ttf)

set(QUERNFELD_BINARY_DATA_DIR "${CMAKE_CURRENT_BINARY_DIR}/quernfeld_binary_data")

set(quernfeld_resource_paths)
set(quernfeld_resource_list "")
set(quernfeld_binary_data_sources)
set(quernfeld_resource_index 0)
foreach(name IN LISTS QUERNFELD_RESOURCE_FILES)
    set(path "${QUERNFELD_RESOURCE_DIR}/${name}")
    if(NOT EXISTS "${path}")
        message(FATAL_ERROR "Missing resource file: ${path}")
    endif()
    list(APPEND quernfeld_resource_paths "${path}")
    string(APPEND quernfeld_resource_list "${path}\n")
    math(EXPR quernfeld_resource_index "${quernfeld_resource_index} + 1")
    list(APPEND quernfeld_binary_data_sources "${QUERNFELD_BINARY_DATA_DIR}/BinaryData${quernfeld_resource_index}.cpp")
endforeach()

# juceaide reads the files to embed from a list, one path per line; written only when it changes.
set(quernfeld_resource_list_file "${QUERNFELD_BINARY_DATA_DIR}/resource_files.txt")
file(CONFIGURE OUTPUT "${quernfeld_resource_list_file}" CONTENT "${quernfeld_resource_list}" @ONLY)

add_custom_command(
    OUTPUT "${QUERNFELD_BINARY_DATA_DIR}/BinaryData.h" ${quernfeld_binary_data_sources}
    COMMAND juce::juceaide binarydata BinaryData BinaryData.h "${QUERNFELD_BINARY_DATA_DIR}" "${quernfeld_resource_list_file}"
    DEPENDS ${quernfeld_resource_paths} "${quernfeld_resource_list_file}" juce::juceaide
    WORKING_DIRECTORY "${QUERNFELD_RESOURCE_DIR}"
    COMMENT "Generating BinaryData from resources/"
    VERBATIM)

add_library(quernfeld_binary_data STATIC
    "${QUERNFELD_BINARY_DATA_DIR}/BinaryData.h"
    ${quernfeld_binary_data_sources})
target_include_directories(quernfeld_binary_data PUBLIC "${QUERNFELD_BINARY_DATA_DIR}")
target_compile_features(quernfeld_binary_data PRIVATE cxx_std_17)
target_compile_definitions(quernfeld_binary_data INTERFACE JUCE_TARGET_HAS_BINARY_DATA=1)
# Linked into the plug-in's shared library.
set_target_properties(quernfeld_binary_data PROPERTIES POSITION_INDEPENDENT_CODE ON)

unset(quernfeld_resource_paths)
unset(quernfeld_resource_list)
unset(quernfeld_binary_data_sources)
unset(quernfeld_resource_index)
