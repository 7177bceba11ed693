// libssh: sessions, commands and file transfers on remote devices.
// Loaded at the first call (common/lazy_function.h): the service starts without it.
#include <libssh/libssh.h>
#include <libssh/sftp.h>

#include "common/lazy_function.h"

namespace {
// Plays the part of the accessor that QX_LAZY_LIBRARY defines in the other import files, written
// out here as a function. Because it sits in an unnamed namespace, the name libssh is visible only
// in this file, where the forwarders below refer to it.
qx::common::LazyLibrary& libssh() {
    // A function-local static is built once, on the first call, and C++ makes that construction
    // thread-safe, so forwarders first called from several threads share one instance. It names
    // the runtime soname libssh.so.4.
    static qx::common::LazyLibrary library("libssh.so.4");
    return library;
}
} // namespace

// Forwarders for the sftp_ and ssh_ functions the device code calls, in alphabetical order. Each
// number equals that function's parameter count in libssh.h or sftp.h, such as 5 for
// ssh_channel_read_timeout and 0 for ssh_new and ssh_init.
QX_LAZY_FUNCTION(libssh, sftp_attributes_free, 1)
QX_LAZY_FUNCTION(libssh, sftp_chmod, 3)
QX_LAZY_FUNCTION(libssh, sftp_close, 1)
QX_LAZY_FUNCTION(libssh, sftp_free, 1)
QX_LAZY_FUNCTION(libssh, sftp_get_error, 1)
QX_LAZY_FUNCTION(libssh, sftp_init, 1)
QX_LAZY_FUNCTION(libssh, sftp_mkdir, 3)
QX_LAZY_FUNCTION(libssh, sftp_new, 1)
QX_LAZY_FUNCTION(libssh, sftp_open, 4)
QX_LAZY_FUNCTION(libssh, sftp_stat, 2)
QX_LAZY_FUNCTION(libssh, sftp_write, 3)
QX_LAZY_FUNCTION(libssh, ssh_channel_close, 1)
QX_LAZY_FUNCTION(libssh, ssh_channel_free, 1)
QX_LAZY_FUNCTION(libssh, ssh_channel_get_exit_status, 1)
QX_LAZY_FUNCTION(libssh, ssh_channel_is_eof, 1)
QX_LAZY_FUNCTION(libssh, ssh_channel_new, 1)
QX_LAZY_FUNCTION(libssh, ssh_channel_open_session, 1)
QX_LAZY_FUNCTION(libssh, ssh_channel_read_timeout, 5)
QX_LAZY_FUNCTION(libssh, ssh_channel_request_exec, 2)
QX_LAZY_FUNCTION(libssh, ssh_channel_send_eof, 1)
QX_LAZY_FUNCTION(libssh, ssh_channel_write, 3)
QX_LAZY_FUNCTION(libssh, ssh_clean_pubkey_hash, 1)
QX_LAZY_FUNCTION(libssh, ssh_connect, 1)
QX_LAZY_FUNCTION(libssh, ssh_disconnect, 1)
QX_LAZY_FUNCTION(libssh, ssh_free, 1)
QX_LAZY_FUNCTION(libssh, ssh_get_error, 1)
QX_LAZY_FUNCTION(libssh, ssh_get_fingerprint_hash, 3)
QX_LAZY_FUNCTION(libssh, ssh_get_publickey_hash, 4)
QX_LAZY_FUNCTION(libssh, ssh_get_server_publickey, 2)
QX_LAZY_FUNCTION(libssh, ssh_init, 0)
QX_LAZY_FUNCTION(libssh, ssh_is_connected, 1)
QX_LAZY_FUNCTION(libssh, ssh_key_free, 1)
QX_LAZY_FUNCTION(libssh, ssh_new, 0)
QX_LAZY_FUNCTION(libssh, ssh_options_set, 3)
QX_LAZY_FUNCTION(libssh, ssh_session_is_known_server, 1)
QX_LAZY_FUNCTION(libssh, ssh_session_update_known_hosts, 1)
QX_LAZY_FUNCTION(libssh, ssh_string_free_char, 1)
QX_LAZY_FUNCTION(libssh, ssh_userauth_kbdint, 3)
QX_LAZY_FUNCTION(libssh, ssh_userauth_kbdint_getnprompts, 1)
QX_LAZY_FUNCTION(libssh, ssh_userauth_kbdint_setanswer, 3)
QX_LAZY_FUNCTION(libssh, ssh_userauth_password, 3)
QX_LAZY_FUNCTION(libssh, ssh_userauth_publickey_auto, 3)
