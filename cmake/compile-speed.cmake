# Compile speed, measured with scripts/build-times: see ZEB_PCH and ZEB_UNITY.

# GCC hands its precompiled header to ccache through the preprocessed output only with
# -fpch-preprocess; clang's header carries a timestamp unless told not to, which would
# make every ccache lookup of its users miss.
if(ZEB_PCH)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  elseif(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_compile_options("SHELL:-Xclang -fno-pch-timestamp")
  endif()
endif()

# zeb_precompile(TARGET HEADER...): the headers precompiled for the target's C++ files.
# Not in a unity build: a unit parses its headers once, and loading GCC's precompiled
# header cost as much as it saved there (zeb: 69 s against 68 s of CPU).
function(zeb_precompile target)
  if(ZEB_PCH)
    set_property(TARGET ${target} PROPERTY ZEB_PRECOMPILE ${ARGN})
    if(NOT ZEB_UNITY)
      target_precompile_headers(${target} PRIVATE ${ARGN})
    endif()
  endif()
endfunction()

# A unit hides a file that leans on what an earlier file of its unit included. With
# ZEB_COMPILE_ALONE, every file of a unity target is compiled once more on its own, for the
# diagnostics only (-fsyntax-only, without precompiled headers), as target TARGET_alone:
# a small part of a real compile. scripts/test turns it on in the AddressSanitizer build,
# where clang parses fastest.
option(ZEB_COMPILE_ALONE "Check that each file of a unity build compiles on its own" OFF)

# zeb_unity(TARGET BATCH): the target's files compiled BATCH at a time (ZEB_UNITY).
function(zeb_unity target batch)
  if(ZEB_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${batch})
    if(ZEB_COMPILE_ALONE)
      # At the end of the target's folder, when all its sources are known (a deferred
      # call reads its arguments when it runs: the name is put in now).
      cmake_language(EVAL CODE "cmake_language(DEFER CALL zeb_compile_alone [[${target}]])")
    endif()
  endif()
endfunction()

function(zeb_compile_alone target)
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.(c|cc|cpp|cxx)$")
  add_library(${target}_alone OBJECT ${sources})
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_LIBRARIES)
    get_target_property(value ${target} ${property})
    if(value)
      set_property(TARGET ${target}_alone PROPERTY ${property} "${value}")
    endif()
  endforeach()
  # The headers zeb_precompile gives the target, as a build without units has them.
  get_target_property(headers ${target} ZEB_PRECOMPILE)
  if(headers)
    target_precompile_headers(${target}_alone PRIVATE ${headers})
  endif()
  set_target_properties(${target}_alone PROPERTIES
    UNITY_BUILD OFF
    C_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/syntax-only.sh
    CXX_COMPILER_LAUNCHER ${PROJECT_SOURCE_DIR}/cmake/syntax-only.sh)
endfunction()

# zeb_precompile_shared(HOST HEADER...) and zeb_reuse_precompiled(TARGET HOST): one
# precompiled header built for HOST and loaded by the targets of a family, instead of
# each target parsing the same library headers again. Unity builds or not: none of these
# targets is one. The family must agree on the flags and on every macro the headers read
# (Qt's QT_*_LIB and QT_TESTCASE_*), or GCC drops the header, which -Winvalid-pch reports.
function(zeb_precompile_shared host)
  if(ZEB_PCH)
    target_precompile_headers(${host} PRIVATE ${ARGN})
  endif()
endfunction()
function(zeb_reuse_precompiled target host)
  if(ZEB_PCH)
    target_precompile_headers(${target} REUSE_FROM ${host})
  endif()
endfunction()
