# Every target links korvel_options: language level, warnings, the Qt guard defines and, in a
# sanitizer build, the sanitizer. Tools that run during the build link korvel_build_options,
# which is the same without the sanitizer.
add_library(korvel_build_options INTERFACE)
add_library(korvel_options INTERFACE)
target_link_libraries(korvel_options INTERFACE korvel_build_options)
target_compile_features(korvel_build_options INTERFACE cxx_std_20)
set(CMAKE_CXX_EXTENSIONS OFF)
target_compile_options(korvel_build_options INTERFACE -Wall -Wextra -Wpedantic)
target_compile_definitions(korvel_build_options INTERFACE
  QT_NO_CAST_FROM_ASCII
  QT_NO_CAST_TO_ASCII
  QT_NO_URL_CAST_FROM_STRING
  QT_NO_CAST_FROM_BYTEARRAY
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT
  QT_NO_FOREACH
  QT_NO_KEYWORDS
  QT_STRICT_ITERATORS
  QT_DISABLE_DEPRECATED_UP_TO=0x060400)

# CI builds with warnings as errors; a local build only warns.
set(_korvel_ci OFF)
if(DEFINED ENV{CI} AND NOT "$ENV{CI}" STREQUAL "" AND NOT "$ENV{CI}" STREQUAL "false")
  set(_korvel_ci ON)
endif()
option(KORVEL_WERROR "Treat warnings as errors" ${_korvel_ci})
if(KORVEL_WERROR)
  target_compile_options(korvel_build_options INTERFACE -Werror)
endif()

option(KORVEL_FUZZ "Build the libFuzzer programs (needs clang)" OFF)

# Sanitizer builds: "address" (AddressSanitizer with UndefinedBehaviorSanitizer) or "thread".
set(KORVEL_SANITIZE "" CACHE STRING "Sanitizer build: address or thread")
if(KORVEL_SANITIZE STREQUAL "address")
  set(_korvel_san -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
elseif(KORVEL_SANITIZE STREQUAL "thread")
  set(_korvel_san -fsanitize=thread -fno-omit-frame-pointer)
elseif(NOT KORVEL_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KORVEL_SANITIZE must be address or thread")
endif()
if(KORVEL_FUZZ)
  list(APPEND _korvel_san -fsanitize=fuzzer-no-link)
endif()
if(_korvel_san)
  target_compile_options(korvel_options INTERFACE ${_korvel_san})
  target_link_options(korvel_options INTERFACE ${_korvel_san})
endif()

# Optimised builds get the hardening Debian builds its packages with (dpkg-buildflags): fortified
# libc calls, a stack protector and a read-only relocation table bound at start. Sanitizer builds
# go without: fortified calls would bypass the sanitizers' interceptors.
if(NOT _korvel_san)
  target_compile_options(korvel_options INTERFACE
    $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2> -fstack-protector-strong)
  target_link_options(korvel_options INTERFACE -Wl,-z,relro -Wl,-z,now)
endif()
