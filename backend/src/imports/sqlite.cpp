// SQLite: the service's database.
// Loaded at the first call (common/lazy_function.h), when the service opens its storage on
// its own thread: the health probe is answered before it is there.
#include <sqlite3.h>

#include "common/lazy_function.h"

// Defines libsqlite, the accessor that every forwarder below names as its first argument, for the
// library's runtime soname libsqlite3.so.0. The unversioned libsqlite3.so is usually present only
// where development files are installed, so the versioned name is the one to keep. Nothing in this
// file loads it early, so the first forwarder call does. Each number after a name equals the
// parameter count sqlite3.h declares for that function, such as 5 for sqlite3_prepare_v2.
QX_LAZY_LIBRARY(libsqlite, "libsqlite3.so.0")

QX_LAZY_FUNCTION(libsqlite, sqlite3_bind_double, 3)
QX_LAZY_FUNCTION(libsqlite, sqlite3_bind_int64, 3)
QX_LAZY_FUNCTION(libsqlite, sqlite3_bind_null, 2)
QX_LAZY_FUNCTION(libsqlite, sqlite3_bind_parameter_count, 1)
QX_LAZY_FUNCTION(libsqlite, sqlite3_bind_text, 5)
QX_LAZY_FUNCTION(libsqlite, sqlite3_busy_timeout, 2)
QX_LAZY_FUNCTION(libsqlite, sqlite3_changes, 1)
QX_LAZY_FUNCTION(libsqlite, sqlite3_clear_bindings, 1)
QX_LAZY_FUNCTION(libsqlite, sqlite3_close, 1)
QX_LAZY_FUNCTION(libsqlite, sqlite3_close_v2, 1)
QX_LAZY_FUNCTION(libsqlite, sqlite3_column_blob, 2)
QX_LAZY_FUNCTION(libsqlite, sqlite3_column_bytes, 2)
QX_LAZY_FUNCTION(libsqlite, sqlite3_column_count, 1)
QX_LAZY_FUNCTION(libsqlite, sqlite3_column_double, 2)
QX_LAZY_FUNCTION(libsqlite, sqlite3_column_int64, 2)
QX_LAZY_FUNCTION(libsqlite, sqlite3_column_type, 2)
QX_LAZY_FUNCTION(libsqlite, sqlite3_errmsg, 1)
QX_LAZY_FUNCTION(libsqlite, sqlite3_errstr, 1)
QX_LAZY_FUNCTION(libsqlite, sqlite3_exec, 5)
QX_LAZY_FUNCTION(libsqlite, sqlite3_extended_errcode, 1)
QX_LAZY_FUNCTION(libsqlite, sqlite3_extended_result_codes, 2)
QX_LAZY_FUNCTION(libsqlite, sqlite3_finalize, 1)
QX_LAZY_FUNCTION(libsqlite, sqlite3_free, 1)
QX_LAZY_FUNCTION(libsqlite, sqlite3_last_insert_rowid, 1)
QX_LAZY_FUNCTION(libsqlite, sqlite3_open_v2, 4)
QX_LAZY_FUNCTION(libsqlite, sqlite3_prepare_v2, 5)
QX_LAZY_FUNCTION(libsqlite, sqlite3_reset, 1)
QX_LAZY_FUNCTION(libsqlite, sqlite3_step, 1)
