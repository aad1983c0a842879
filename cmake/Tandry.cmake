# Shared helpers for the per-area CMakeLists.

# Locate the cc65 tools once; the demo cartridge and fixture ROMs need them.
find_program(CA65 ca65 REQUIRED)
find_program(LD65 ld65 REQUIRED)

# tandry_test(NAME SOURCES... [LIBS lib...]): one GoogleTest executable, registered with CTest.
function(tandry_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} tandry_test_support GTest::gtest GTest::gtest_main)
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# tandry_rom(TARGET OUT_NES ASM CFG): assemble a 6502 ROM with ca65/ld65 at build time.
function(tandry_rom target out asm cfg)
  get_filename_component(base ${out} NAME_WE)
  set(obj ${CMAKE_CURRENT_BINARY_DIR}/${base}.o)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CA65} -I ${CMAKE_SOURCE_DIR}/tests/support -o ${obj} ${asm}
    COMMAND ${LD65} -C ${cfg} -o ${out} ${obj}
    DEPENDS ${asm} ${cfg} ${CMAKE_SOURCE_DIR}/tests/support/fixture.inc
    COMMENT "Assembling ${base}.nes"
    VERBATIM)
  add_custom_target(${target} DEPENDS ${out})
endfunction()

# tandry_embed(OUT_CPP SYMBOL INPUT): C++ source holding INPUT's bytes as
# `extern const std::uint8_t SYMBOL[]` and `extern const std::size_t SYMBOL_size`.
function(tandry_embed out symbol input)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${out} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/Embed.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/Embed.cmake
    VERBATIM)
endfunction()
