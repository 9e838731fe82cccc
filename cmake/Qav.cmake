# One static library per folder: every .cpp/.h/.qrc below the folder belongs to it,
# so adding a unit needs no edit here.
function(qav_library name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  if(NOT QAV_FUZZ)
    target_compile_options(${name} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  endif()
endfunction()

# The libraries that exist in this tree, for tools that link everything.
function(qav_existing_libraries out)
  set(libs)
  foreach(lib core script components shell service telephony office launcher)
    if(TARGET qav_${lib})
      list(APPEND libs qav_${lib})
    endif()
  endforeach()
  set(${out} ${libs} PARENT_SCOPE)
endfunction()
