# Helpers shared by the layer CMakeLists.

set(SESENC_LAYERS "" CACHE INTERNAL "")

# The pages captured from real shelves that the tests and the fuzz seeds
# read, shipped in the source tree; VENC_CAPTURES_DIR names another folder
# of the same layout (at run time for the tests and venc-run, at configure
# time for the fuzz seeds).
set(SESENC_CAPTURES_DIR "${PROJECT_SOURCE_DIR}/testbed/captures")

# sesenc_layer(NAME SOURCES ... [DEPS layer ...])
# Adds the object library sesenc_NAME. DEPS names the lower layers whose
# headers it uses; sesenc_link_layers() links a test with a layer and all
# layers below it.
function(sesenc_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  set(deps "")
  foreach(d IN LISTS L_DEPS)
    get_property(dd GLOBAL PROPERTY SESENC_DEPS_${d})
    list(APPEND deps ${d} ${dd})
  endforeach()
  list(REMOVE_DUPLICATES deps)
  set_property(GLOBAL PROPERTY SESENC_DEPS_${name} "${deps}")
  # A layer without sources yet only records where it stands.
  if(NOT L_SOURCES)
    return()
  endif()
  add_library(sesenc_${name} OBJECT ${L_SOURCES})
  target_include_directories(sesenc_${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(sesenc_${name} PUBLIC sgutils2 Threads::Threads)
  set(SESENC_LAYERS ${SESENC_LAYERS} ${name} CACHE INTERNAL "")
endfunction()

# sesenc_link_layers(TARGET layer ...): link TARGET with the object files of
# the given layers and everything they depend on.
function(sesenc_link_layers target)
  set(all "")
  foreach(l IN LISTS ARGN)
    get_property(dd GLOBAL PROPERTY SESENC_DEPS_${l})
    list(APPEND all ${l} ${dd})
  endforeach()
  list(REMOVE_DUPLICATES all)
  foreach(l IN LISTS all)
    if(TARGET sesenc_${l})
      target_link_libraries(${target} PRIVATE sesenc_${l})
    endif()
  endforeach()
endfunction()

# sesenc_test(NAME SOURCES ... LAYERS ... [LIBS ...] [VENC])
# A GoogleTest executable registered with CTest. VENC runs it under the
# virtual enclosure's preloads (umockdev and virtual time), see testbed/.
# A parameterised case is registered under the name its suite gives it,
# without the printout of its parameter (NO_PRETTY_VALUES).
function(sesenc_test name)
  cmake_parse_arguments(T "VENC" "" "SOURCES;LAYERS;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  sesenc_link_layers(${name} ${T_LAYERS})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock venc_captures ${T_LIBS})
  target_compile_definitions(${name} PRIVATE SESENC_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  if(T_VENC AND COMMAND venc_test_properties)
    venc_test_properties(${name})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES)
  endif()
endfunction()

# sesenc_fuzzer(NAME SOURCES ... LAYERS ...): a libFuzzer target fuzz_NAME,
# built only with SESENC_FUZZ. Seeds, when any, live in fuzz/seeds/fuzz_NAME
# or are written at build time into ${CMAKE_BINARY_DIR}/fuzz/seeds/fuzz_NAME.
function(sesenc_fuzzer name)
  cmake_parse_arguments(F "" "" "SOURCES;LAYERS;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${F_SOURCES})
  sesenc_link_layers(fuzz_${name} ${F_LAYERS})
  target_link_libraries(fuzz_${name} PRIVATE ${F_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
endfunction()
