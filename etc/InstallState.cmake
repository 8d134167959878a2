# Run by `cmake --install` after the files are copied (see the top-level
# CMakeLists.txt, which sets DZ_SOURCE_DIR, DZ_SBINDIR, DZ_BINDIR, DZ_MAN8DIR
# and DZ_SERVER_USER). Makes the links, the systemd unit for the prefix of
# this install, and the server's state at its built-in places; what is
# already there (accounts, config-root) is left as it is.

set(root "$ENV{DESTDIR}")
set(sbin "${CMAKE_INSTALL_PREFIX}/${DZ_SBINDIR}")
set(bin "${CMAKE_INSTALL_PREFIX}/${DZ_BINDIR}")

function(dz_link target name)
  message(STATUS "Installing: ${name} -> ${target}")
  file(REMOVE "${name}")
  file(CREATE_LINK "${target}" "${name}" SYMBOLIC)
endfunction()

# The account programs are the server started under another name; the
# simulator plays every burning tool under the tool's name.
foreach(name DIZididev VOVozururo)
  dz_link(DORizuver "${root}${sbin}/${name}")
  file(WRITE "${root}${CMAKE_INSTALL_PREFIX}/${DZ_MAN8DIR}/${name}.8" ".so man8/DORizuver.8\n")
endforeach()
foreach(name cdrecord-dummy cdrdao-dummy growisofs-dummy dvd+rw-format-dummy dvd+rw-mediainfo-dummy mkisofs-dummy)
  dz_link(drivesim "${root}${bin}/${name}")
endforeach()
dz_link(DEZovivuv "${root}${bin}/DEZovivuv-dummy")

set(DZ_FULL_SBINDIR "${sbin}")
set(DZ_FULL_BINDIR "${bin}")
set(unit "${root}${CMAKE_INSTALL_PREFIX}/lib/systemd/system/DORizuver.service")
message(STATUS "Installing: ${unit}")
configure_file("${DZ_SOURCE_DIR}/etc/DORizuver.service" "${unit}" @ONLY)

# The configuration directory stays root's; the server reads its files
# after it has become its user, and the configuration pages write config,
# which the server creates at its first start and gives to that user.
file(MAKE_DIRECTORY "${root}/etc/DORizuver" "${root}/var/DORizuver/export")
set(configRoot "${root}/etc/DORizuver/config-root")
if(NOT EXISTS "${configRoot}")
  message(STATUS "Installing: ${configRoot}")
  file(WRITE "${configRoot}" "user=${DZ_SERVER_USER}\ngroup=${DZ_SERVER_USER}\n")
endif()
set(accounts "${root}/etc/DORizuver/accounts")
if(NOT EXISTS "${accounts}")
  message(STATUS "Installing: ${accounts}")
  file(TOUCH "${accounts}")
endif()
file(CHMOD "${accounts}" PERMISSIONS OWNER_READ OWNER_WRITE)

set(owned "${accounts}")
foreach(dir /var/spool/DORizuver /var/log/DORizuver /var/DORizuver/projects)
  file(MAKE_DIRECTORY "${root}${dir}")
  file(CHMOD "${root}${dir}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE)
  list(APPEND owned "${root}${dir}")
endforeach()

# Only root can give files away, and only on this machine: an install into
# DESTDIR (a package being built) or by another user leaves them as they are.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND getent passwd "${DZ_SERVER_USER}" RESULT_VARIABLE unknownUser OUTPUT_QUIET)
if(NOT root STREQUAL "")
elseif(uid STREQUAL "0" AND unknownUser EQUAL 0)
  execute_process(COMMAND chown "${DZ_SERVER_USER}:${DZ_SERVER_USER}" ${owned} RESULT_VARIABLE failed)
  if(failed)
    message(WARNING "could not give the accounts file and the server's directories to ${DZ_SERVER_USER}")
  endif()
elseif(uid STREQUAL "0")
  message(WARNING "There is no user ${DZ_SERVER_USER}: create it (README, \"Running it for real\") "
    "and run the install again, so that it owns the accounts file and the spool, log and project directories.")
endif()
