# Every target of ours reaches another one's headers through an include folder of that target's
# own in the build tree, holding a link named like the source folder: include lines keep their
# repository form ("source/Streamer.h"), and a header of a target that is not linked is not
# found, so a wrong include fails to build instead of linking a layer by accident.
# With HEADERS the folder holds links to only those files (a folder shared by two targets, or a
# layer's public face); without, one link to the whole source folder.
function(veltrix_include_folder out name dir)
  cmake_parse_arguments(I "" "" "HEADERS" ${ARGN})
  set(_root ${CMAKE_BINARY_DIR}/include/${name})
  # Links of headers no longer listed must go; the removal deletes links, never what they reach.
  file(REMOVE_RECURSE ${_root})
  if(I_HEADERS)
    file(MAKE_DIRECTORY ${_root}/${dir})
    foreach(h IN LISTS I_HEADERS)
      if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${dir}/${h})
        message(FATAL_ERROR "${name}: ${dir}/${h} does not exist")
      endif()
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${dir}/${h} ${_root}/${dir}/${h} SYMBOLIC)
    endforeach()
  else()
    if(NOT IS_DIRECTORY ${CMAKE_SOURCE_DIR}/${dir})
      message(FATAL_ERROR "${name}: folder ${dir} does not exist")
    endif()
    get_filename_component(_parent ${_root}/${dir} DIRECTORY)
    file(MAKE_DIRECTORY ${_parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${dir} ${_root}/${dir} SYMBOLIC)
  endif()
  set(${out} ${_root} PARENT_SCOPE)
endfunction()

# A static library of ours from the .cpp files of a source folder:
#   veltrix_library(NAME DIR [LIB...] [LIBS LIB...] [SOURCES F...] [EXCLUDE F...] [HEADERS H...]
#                   [PUBLIC_HEADERS H...])
# SOURCES names the files (default: every .cpp of DIR but those of EXCLUDE); HEADERS are the
# only headers other targets may include (default: the whole folder). LIBS are linked PUBLIC.
# PUBLIC_HEADERS gives a layer a public face: the library itself (and tests named with
# veltrix_test's INTERNALS) reaches the whole folder, every dependant only these headers.
function(veltrix_library name dir)
  cmake_parse_arguments(L "" "" "LIBS;SOURCES;EXCLUDE;HEADERS;PUBLIC_HEADERS" ${ARGN})
  if(L_SOURCES)
    list(TRANSFORM L_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/${dir}/)
  else()
    file(GLOB L_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
    foreach(f IN LISTS L_EXCLUDE)
      list(REMOVE_ITEM L_SOURCES ${CMAKE_SOURCE_DIR}/${dir}/${f})
    endforeach()
  endif()
  add_library(${name} STATIC ${L_SOURCES})
  if(L_PUBLIC_HEADERS)
    veltrix_include_folder(_include ${name} ${dir} HEADERS ${L_PUBLIC_HEADERS})
    veltrix_include_folder(_internals ${name}-internals ${dir})
    # Its own folder first, so that the library reads every header through one path.
    target_include_directories(${name} BEFORE PRIVATE ${_internals})
    set_target_properties(${name} PROPERTIES VELTRIX_INTERNALS ${_internals})
  else()
    veltrix_include_folder(_include ${name} ${dir} HEADERS ${L_HEADERS})
  endif()
  target_include_directories(${name} PUBLIC ${_include})
  target_compile_options(${name} PRIVATE ${VELTRIX_WARNINGS})
  target_link_libraries(${name} PUBLIC ${L_UNPARSED_ARGUMENTS} ${L_LIBS})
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
# without a display. INTERNALS names libraries whose private headers the tests may include
# (a layer's own tests).
function(veltrix_test name dir)
  cmake_parse_arguments(T "" "" "LIBS;PROPERTIES;GL;INTERNALS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(T_GL)
    list(TRANSFORM T_GL PREPEND ${CMAKE_SOURCE_DIR}/${dir}/)
    list(REMOVE_ITEM _sources ${T_GL})
    _veltrix_test_binary(${name}_gl "${T_GL}" "${T_LIBS}" "${T_PROPERTIES}" "${T_INTERNALS}")
  endif()
  _veltrix_test_binary(${name} "${_sources}" "${T_LIBS}" "${T_PROPERTIES}" "${T_INTERNALS}")
endfunction()

function(_veltrix_test_binary name sources libs properties internals)
  add_executable(${name} ${sources})
  foreach(lib IN LISTS internals)
    get_target_property(_internals ${lib} VELTRIX_INTERNALS)
    if(NOT _internals)
      message(FATAL_ERROR "${name}: ${lib} has no private headers (no PUBLIC_HEADERS)")
    endif()
    target_include_directories(${name} BEFORE PRIVATE ${_internals})
  endforeach()
  target_compile_options(${name} PRIVATE ${VELTRIX_WARNINGS})
  # The tests' own helpers, by "GLContext.h" or "tests/platform/k4a/..."; the code under test
  # only through the libraries linked.
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${VELTRIX_TEST_INCLUDE})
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

# Adds the listed subfolders of the current folder. A listed folder that is missing fails (in
# add_subdirectory), and so does a subfolder with a CMakeLists.txt that is not listed: neither
# builds less without a word.
function(veltrix_subdirectories)
  file(GLOB _found RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(f IN LISTS _found)
    get_filename_component(_dir ${f} DIRECTORY)
    if(NOT _dir IN_LIST ARGN)
      message(FATAL_ERROR "${CMAKE_CURRENT_SOURCE_DIR}/${_dir} has a CMakeLists.txt but is not listed in "
                          "${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt")
    endif()
  endforeach()
  foreach(d IN LISTS ARGN)
    add_subdirectory(${d})
  endforeach()
endfunction()
