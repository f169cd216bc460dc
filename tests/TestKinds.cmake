# SPDX-License-Identifier: GPL-2.0-or-later
# The kind of each test suite, read from the TEST_KIND lines of the test
# files (tests/support/TestKind.h), one line per suite beside its tests:
#
#   TEST_KIND(Recording, system);          starts the real programs, mostly waits
#   TEST_KIND(VerboseFlood, busy);         a system test that keeps a core busy
#   TEST_KIND(HandOver, unit, threads);    in process; run under ThreadSanitizer too
#   TEST_KIND(GirderTest, unit, waits);    in process, but mostly waiting: one slot, not a core's
#   TEST_KIND(MediaControlTest, unit, split);  as waits, and long: each of its tests
#                                          a ctest test of its own, side by side
#
# larkspan_test_kinds(PREFIX SOURCE...) reads the suites of each SOURCE from
# its TEST, TEST_F and TEST_P lines and their kinds from its TEST_KIND lines,
# and sets PREFIX_UNIT, PREFIX_SYSTEM, PREFIX_BUSY (suites of each kind),
# PREFIX_THREADS, PREFIX_WAITS and PREFIX_SPLIT (the suites so marked) and
# PREFIX_THREAD_SOURCES and PREFIX_UNIT_SOURCES (the files holding a
# thread suite, a unit suite) in the caller's scope. A suite without a kind, a kind
# for a suite the file has no test of, a suite given two kinds and a word
# that is no kind each stop the configure step, every one named.
function(larkspan_test_kinds prefix)
  set(unit "")
  set(system "")
  set(busy "")
  set(threads "")
  set(waits "")
  set(split "")
  set(thread_sources "")
  set(unit_sources "")
  set(errors "")
  foreach(source ${ARGN})
    file(STRINGS ${source} test_lines REGEX "^TEST(_F|_P)?\\([A-Za-z0-9_]+,")
    set(suites "")
    foreach(line ${test_lines})
      string(REGEX REPLACE "^TEST(_F|_P)?\\(([A-Za-z0-9_]+),.*" "\\2" suite "${line}")
      list(APPEND suites ${suite})
    endforeach()
    list(REMOVE_DUPLICATES suites)

    file(STRINGS ${source} kind_lines REGEX "^TEST_KIND\\(")
    set(kinded "")
    foreach(line ${kind_lines})
      if(NOT line MATCHES "^TEST_KIND\\(([A-Za-z0-9_]+)((, *[a-z]+)+)\\);")
        string(APPEND errors "\n  ${source}: not read as TEST_KIND(Suite, kind[, threads]);: ${line}")
        continue()
      endif()
      set(suite ${CMAKE_MATCH_1})
      string(REGEX REPLACE "^, *" "" words "${CMAKE_MATCH_2}")
      string(REGEX REPLACE ", *" ";" words "${words}")
      if(NOT suite IN_LIST suites)
        string(APPEND errors "\n  ${source}: TEST_KIND(${suite}) names no test of this file")
        continue()
      endif()
      if(suite IN_LIST kinded)
        string(APPEND errors "\n  ${source}: ${suite} is given a kind twice")
        continue()
      endif()
      list(APPEND kinded ${suite})
      set(kind "")
      foreach(word ${words})
        if(word STREQUAL "threads")
          list(APPEND threads ${suite})
          list(APPEND thread_sources ${source})
        elseif(word MATCHES "^(waits|split)$")
          list(APPEND ${word} ${suite})
        elseif(word MATCHES "^(unit|system|busy)$" AND NOT kind)
          set(kind ${word})
          list(APPEND ${word} ${suite})
          if(word STREQUAL "unit")
            list(APPEND unit_sources ${source})
          endif()
        else()
          string(APPEND errors "\n  ${source}: ${suite}: '${word}' is not a kind here (unit, system or busy, then threads, waits or split)")
        endif()
      endforeach()
      if(NOT kind)
        string(APPEND errors "\n  ${source}: ${suite} has no kind (unit, system or busy), only ${words}")
      elseif(("waits" IN_LIST words OR "split" IN_LIST words) AND NOT kind STREQUAL "unit")
        string(APPEND errors "\n  ${source}: ${suite}: waits and split are for unit suites (a system test is both)")
      endif()
    endforeach()

    foreach(suite ${suites})
      if(NOT suite IN_LIST kinded)
        string(APPEND errors "\n  ${source}: suite ${suite} has no kind: add TEST_KIND(${suite}, unit|system|busy[, threads][, waits|split]);")
      endif()
    endforeach()
  endforeach()

  if(errors)
    message(FATAL_ERROR "Test kinds:${errors}")
  endif()
  list(REMOVE_DUPLICATES thread_sources)
  list(REMOVE_DUPLICATES unit_sources)
  set(${prefix}_UNIT ${unit} PARENT_SCOPE)
  set(${prefix}_SYSTEM ${system} PARENT_SCOPE)
  set(${prefix}_BUSY ${busy} PARENT_SCOPE)
  set(${prefix}_THREADS ${threads} PARENT_SCOPE)
  set(${prefix}_WAITS ${waits} PARENT_SCOPE)
  set(${prefix}_SPLIT ${split} PARENT_SCOPE)
  set(${prefix}_THREAD_SOURCES ${thread_sources} PARENT_SCOPE)
  set(${prefix}_UNIT_SOURCES ${unit_sources} PARENT_SCOPE)
endfunction()
