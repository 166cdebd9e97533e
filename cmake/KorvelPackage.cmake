# The Debian package that `make package` (cpack in the build directory) writes, and the files
# that only a distribution needs: the man pages, the AppStream metainfo, the copyright file and
# the changelog. `cmake --install` installs them too.

set(_korvel_packaging ${PROJECT_SOURCE_DIR}/packaging)
set(_korvel_docdir ${CMAKE_INSTALL_DATADIR}/doc/korvel)
set(_korvel_gz_dir ${PROJECT_BINARY_DIR}/packaging)

# The Debian revision of the package; the latest entry of packaging/changelog names this version.
set(KORVEL_DEB_RELEASE 1)
file(STRINGS ${_korvel_packaging}/changelog _korvel_changelog_top LIMIT_COUNT 1)
if(NOT _korvel_changelog_top MATCHES "^korvel \\(${PROJECT_VERSION}-${KORVEL_DEB_RELEASE}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with '${_korvel_changelog_top}', "
    "not with the entry for ${PROJECT_VERSION}-${KORVEL_DEB_RELEASE}")
endif()

# Compressed without a name or a time stamp (-n), so that the package is the same on every build.
find_program(KORVEL_GZIP gzip REQUIRED)
set(_korvel_gz_files)
foreach(pair korvel.1:korvel.1 korvel-cli.1:korvel-cli.1 changelog:changelog.Debian)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 source)
  list(GET pair 1 name)
  set(gz ${_korvel_gz_dir}/${name}.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_korvel_gz_dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${_korvel_packaging}/${source} ${_korvel_gz_dir}/${name}
    COMMAND ${KORVEL_GZIP} -9 -n -f ${_korvel_gz_dir}/${name}
    DEPENDS ${_korvel_packaging}/${source}
    VERBATIM)
  list(APPEND _korvel_gz_files ${gz})
endforeach()
add_custom_target(korvel_packaging_files ALL DEPENDS ${_korvel_gz_files})

install(FILES ${_korvel_gz_dir}/korvel.1.gz ${_korvel_gz_dir}/korvel-cli.1.gz
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${_korvel_packaging}/io.github.korvel.Korvel.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${_korvel_packaging}/copyright ${_korvel_gz_dir}/changelog.Debian.gz
  DESTINATION ${_korvel_docdir})

# cpack installs what is built without building it again: `make package` builds first, and the
# package test runs beside other tests, where a build step would race with nothing to do.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

# A stripped install (cpack, or `cmake --install --strip`) strips as Debian's dh_strip does,
# dropping too the compiler's .comment section that plain strip keeps. The binaries are
# installed by then: install rules run in the order they are declared.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    foreach(binary korvel korvel-cli)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/\${binary}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endforeach()
  endif()")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korvel)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Korvel developers")
set(CPACK_PACKAGE_CONTACT "Korvel developers <korvel@example.org>")
set(CPACK_PACKAGE_HOMEPAGE_URL https://github.com/korvel/korvel)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "checker for lists of HTTP and SOCKS proxy servers")
# The long description as Debian shows it: lines of at most 80 columns, a blank line between
# paragraphs (CPack indents each line and writes the blank one as " .").
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Korvel loads lists of proxy servers (address:port lines, lines with a scheme"
  "or a login, CSV, JSON lines or its own table archive) and checks every proxy"
  "at once: its delay, the protocols it speaks (HTTP, HTTPS through CONNECT,"
  "SOCKS4 and SOCKS5), the location of its address and, with a judge, its"
  "anonymity and exit address. The results fill a table row by row; dead proxies"
  "are cleared with one command and the list is saved again."
  ""
  "The package holds the Qt window (korvel, in Chinese or English), the command"
  "line front end korvel-cli, which checks, converts and adds up lists and serves"
  "a judge without a window, and the offline cz88 location database in IPIP"
  "format.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Directories 0755 whatever the umask; the control files 0644 and the scripts 0755.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${KORVEL_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The dependencies come from the binaries' libraries (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's own Chinese texts for the standard dialogs and buttons, loaded at run time when present.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-translations-l10n")

include(CPack)
