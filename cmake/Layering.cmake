# The layering check, run as the test "layering": every #include in src/ that names an area
# names the including file's own area or one it may use. The order comes from CMakeLists.txt:
#   cmake -DSOURCE_DIR=<checkout> -DSTACK=base,nes,... -DBESIDE=shell -DBESIDE_USES=base
#         -DBESIDE_USERS=panel,main -P Layering.cmake
# An area of the stack may use the areas before it; the area beside the stack may use only
# BESIDE_USES and is used only by BESIDE_USERS. A folder of src/ that is in neither fails too,
# so a new area has to take its place in the order first.
cmake_minimum_required(VERSION 3.25)

foreach(name STACK BESIDE_USES BESIDE_USERS)
  string(REPLACE "," ";" ${name} "${${name}}")
endforeach()

set(rank 0)
foreach(area IN LISTS STACK)
  set(rank_${area} ${rank})
  math(EXPR rank "${rank} + 1")
endforeach()

set(faults "")
file(GLOB folders LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*)
foreach(folder IN LISTS folders)
  if(IS_DIRECTORY ${SOURCE_DIR}/src/${folder} AND NOT DEFINED rank_${folder} AND NOT folder STREQUAL BESIDE)
    list(APPEND faults "src/${folder} is not in the area order of CMakeLists.txt")
  endif()
endforeach()

function(may_use from to result)
  if(from STREQUAL to)
    set(${result} TRUE PARENT_SCOPE)
  elseif(to STREQUAL BESIDE)
    set(${result} FALSE PARENT_SCOPE)
    if(from IN_LIST BESIDE_USERS)
      set(${result} TRUE PARENT_SCOPE)
    endif()
  elseif(from STREQUAL BESIDE)
    set(${result} FALSE PARENT_SCOPE)
    if(to IN_LIST BESIDE_USES)
      set(${result} TRUE PARENT_SCOPE)
    endif()
  elseif(DEFINED rank_${from} AND rank_${to} LESS rank_${from})
    set(${result} TRUE PARENT_SCOPE)
  else()
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.cpp
     ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.mm)
list(SORT files)
set(checked 0)
foreach(file IN LISTS files)
  string(REGEX MATCH "^src/([^/]+)/" _ "${file}")
  set(from ${CMAKE_MATCH_1})
  file(STRINGS ${SOURCE_DIR}/${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"][^/>\"]+/")
  foreach(line IN LISTS lines)
    string(REGEX MATCH "include[ \t]*[<\"](([^/>\"]+)/[^>\"]*)[>\"]" _ "${line}")
    set(header ${CMAKE_MATCH_1})
    set(to ${CMAKE_MATCH_2})
    # Only paths that start with an area are ours (<sys/stat.h>, "mappers/mmc1.hpp" are not).
    if(NOT DEFINED rank_${to} AND NOT to STREQUAL BESIDE)
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    may_use(${from} ${to} allowed)
    if(NOT allowed)
      list(APPEND faults "${file}: ${from} includes ${header}")
    endif()
  endforeach()
endforeach()

if(faults)
  list(LENGTH faults count)
  list(JOIN faults "\n  " text)
  list(JOIN STACK " " stack)
  list(JOIN BESIDE_USES " " uses)
  list(JOIN BESIDE_USERS " " users)
  message(FATAL_ERROR "Layering: ${count} fault(s) against the area order (bottom first: ${stack}; "
                      "${BESIDE} beside, using ${uses}, used by ${users}):\n  ${text}")
endif()
message(STATUS "Layering: ${checked} includes between areas, all in order")
