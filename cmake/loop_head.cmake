# shiftmask_loop_head(OUT MAIN OPENMP OPTIONS...) sets OUT to where the double
# shift's element loop of MAIN, built with OpenMP on or off and OPTIONS as the
# programs are (shiftmask_measured), has its head: its offset modulo 64 from
# a function's 64-byte boundary. That is the target of the innermost backward
# jump around the shift's first instruction. OUT is -1 where no such loop is
# found: the operation in its plain C++ form, or a listing this cannot read.
# Compiled once, when CMake configures, into a static library that nothing
# links; GNU and LLVM objdump both list "address: mnemonic ... target <symbol>".
function(shiftmask_loop_head out main openmp)
  set(flags -O0 -fno-lto -falign-functions=64 ${ARGN})
  if(openmp)
    separate_arguments(omp_flags NATIVE_COMMAND "${OpenMP_CXX_FLAGS}")
    list(APPEND flags ${omp_flags})
  else()
    list(APPEND flags -Wno-unknown-pragmas)
  endif()
  string(MD5 key "${main};${flags};${CMAKE_CXX_COMPILER};${CMAKE_CXX_FLAGS}")
  set(archive ${PROJECT_BINARY_DIR}/loop_head/${key}.a)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  try_compile(built SOURCES ${main} NO_CACHE COMPILE_DEFINITIONS ${flags}
              CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}/shiftmask"
              CXX_STANDARD ${CMAKE_CXX_STANDARD} CXX_STANDARD_REQUIRED ON CXX_EXTENSIONS OFF
              COPY_FILE ${archive})
  # A change to the routine moves its loops: CMake configures again.
  foreach(header shiftmask.h operations.h variant.h)
    set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
                 ${PROJECT_SOURCE_DIR}/shiftmask/${header})
  endforeach()
  set(head -1)
  if(built)
    execute_process(COMMAND ${CMAKE_OBJDUMP} -d --no-show-raw-insn ${archive}
                    OUTPUT_VARIABLE listing RESULT_VARIABLE failed)
    if(NOT failed)
      shiftmask_head_in_listing(head "${listing}")
    endif()
  endif()
  set(${out} ${head} PARENT_SCOPE)
endfunction()

# The head (modulo 64) of the innermost loop around the first sar (x86) or
# asr (AArch64) in LISTING, or -1.
function(shiftmask_head_in_listing out listing)
  string(REPLACE ";" "," listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(jump "(j[a-z]*|b|b\\.[a-z]+|cbn?z|tbn?z)")
  set(operation -1)
  set(head -1)
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-f]+ <[^>]+>:$")
      if(operation GREATER_EQUAL 0)
        break()  # the shift's function has ended
      endif()
    elseif(line MATCHES "^ *([0-9a-f]+):[ \t]+(sar[lq]?|asr)[ \t]")
      if(operation LESS 0)
        math(EXPR operation "0x${CMAKE_MATCH_1}")
      endif()
    elseif(line MATCHES "^ *([0-9a-f]+):[ \t]+${jump}[ \t](.*[ \t])?(0x)?([0-9a-f]+) <")
      math(EXPR address "0x${CMAKE_MATCH_1}")
      math(EXPR target "0x${CMAKE_MATCH_5}")
      if(operation GREATER_EQUAL 0 AND target LESS_EQUAL operation AND address GREATER operation
         AND target GREATER head)
        set(head ${target})
      endif()
    endif()
  endforeach()
  if(head GREATER_EQUAL 0)
    math(EXPR head "${head} % 64")
  endif()
  set(${out} ${head} PARENT_SCOPE)
endfunction()
