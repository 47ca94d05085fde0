# One static library per source folder, made of every .cpp in it.
function(veltrix_library name dir)
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT _sources)
    return()
  endif()
  add_library(${name} STATIC ${_sources})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${VELTRIX_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# A program of ours, built into the staged folder.
function(veltrix_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_compile_options(${name} PRIVATE ${VELTRIX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
endfunction()

# A GoogleTest binary made of every .cpp of a tests/ folder, run from the staged folder. The
# files named after GL are built into a second binary, NAME_gl, so that the others run
# without a display.
function(veltrix_test name dir)
  cmake_parse_arguments(T "" "" "LIBS;PROPERTIES;GL" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(NOT _sources)
    return()
  endif()
  if(T_GL)
    list(TRANSFORM T_GL PREPEND ${CMAKE_SOURCE_DIR}/${dir}/)
    list(REMOVE_ITEM _sources ${T_GL})
    _veltrix_test_binary(${name}_gl "${T_GL}" "${T_LIBS}" "${T_PROPERTIES}")
  endif()
  _veltrix_test_binary(${name} "${_sources}" "${T_LIBS}" "${T_PROPERTIES}")
endfunction()

function(_veltrix_test_binary name sources libs properties)
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${VELTRIX_WARNINGS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VELTRIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    VELTRIX_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    VELTRIX_STAGE_DIR="${VELTRIX_STAGE_DIR}")
  target_link_libraries(${name} PRIVATE ${libs} GTest::gtest_main GTest::gtest)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${VELTRIX_STAGE_DIR}
    DISCOVERY_TIMEOUT 60 PROPERTIES ${properties})
endfunction()

function(veltrix_stage_assets)
  file(MAKE_DIRECTORY ${VELTRIX_STAGE_DIR}/lib/imgui-1.88/misc/fonts)
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/shader ${VELTRIX_STAGE_DIR}/shader SYMBOLIC)
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/data ${VELTRIX_STAGE_DIR}/data SYMBOLIC)
  set(_font /usr/share/fonts/truetype/roboto/unhinted/RobotoTTF/Roboto-Medium.ttf)
  if(EXISTS ${_font})
    file(CREATE_LINK ${_font} ${VELTRIX_STAGE_DIR}/lib/imgui-1.88/misc/fonts/Roboto-Medium.ttf SYMBOLIC)
  else()
    message(WARNING "Roboto-Medium.ttf not found (fonts-roboto-unhinted); the GUI falls back to the built-in font")
  endif()
endfunction()
