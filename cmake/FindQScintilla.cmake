# Finds QScintilla built for Qt 6 and defines the imported target
# QScintilla::QScintilla.
#
# Debian and Ubuntu: package libqscintilla2-qt6-dev (headers under the Qt 6
# include folder, library libqscintilla2_qt6). Elsewhere (macOS) build
# QScintilla against the same Qt 6 and point CMAKE_PREFIX_PATH, or
# QScintilla_ROOT, at its install prefix; QSCINTILLA_INCLUDE_DIR and
# QSCINTILLA_LIBRARY can also be set directly.
#
# Needs find_package(Qt6 ... Widgets) first: the Qt include folders are
# searched, and the target links Qt6::Widgets.

set(_qsci_hints)
if(TARGET Qt6::Core)
  get_target_property(_qsci_qt_includes Qt6::Core INTERFACE_INCLUDE_DIRECTORIES)
  foreach(_dir IN LISTS _qsci_qt_includes)
    # Only real folders, not generator expressions.
    if(NOT _dir MATCHES "^\\$<" AND IS_DIRECTORY "${_dir}")
      list(APPEND _qsci_hints "${_dir}" "${_dir}/..")
    endif()
  endforeach()
endif()
if(QT6_INSTALL_PREFIX)
  list(APPEND _qsci_hints "${QT6_INSTALL_PREFIX}/include")
endif()

find_path(QSCINTILLA_INCLUDE_DIR
  NAMES Qsci/qsciscintilla.h
  HINTS ${_qsci_hints}
  PATH_SUFFIXES qt6 include/qt6 include)
find_library(QSCINTILLA_LIBRARY
  NAMES qscintilla2_qt6 qscintilla2-qt6 qscintilla2 QScintilla)

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(QScintilla
  REQUIRED_VARS QSCINTILLA_LIBRARY QSCINTILLA_INCLUDE_DIR)

if(QScintilla_FOUND AND NOT TARGET QScintilla::QScintilla)
  add_library(QScintilla::QScintilla UNKNOWN IMPORTED)
  set_target_properties(QScintilla::QScintilla PROPERTIES
    IMPORTED_LOCATION "${QSCINTILLA_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${QSCINTILLA_INCLUDE_DIR}"
    INTERFACE_LINK_LIBRARIES Qt6::Widgets)
endif()
mark_as_advanced(QSCINTILLA_INCLUDE_DIR QSCINTILLA_LIBRARY)
unset(_qsci_hints)
unset(_qsci_qt_includes)
