// Opening the service runs code that serving never runs again (reading the configuration
// and the catalogue, migrating the database, building the routes), so does the first
// request of each kind (classes set up once), and the kernel maps in the pages around every
// page it touches. When the service goes quiet after that, those mappings are given back
// (then again at most once a minute, so that a service in steady use does not map the same
// code in again and again); whatever serving needs is mapped in again at its next use, from
// the page cache (minor faults, no disk reads).
#pragma once

#include <cstddef>

namespace qx::app {

// Drops this process's mappings of the read-only parts (code, constants) of the program
// and of the libraries it loaded at first use: objects that are never unmapped. Writable
// parts, and every page another part shares, are left alone, so nothing can be lost.
// Returns the bytes of address space given back.
std::size_t release_start_up_pages();

} // namespace qx::app
