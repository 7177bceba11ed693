// Functions of a shared library that the service loads at their first call instead of at
// every start (see lazy_library.h): `QX_LAZY_FUNCTION(library, name, n)` defines the C
// function `name` with the n parameters the library's header declares; the definition loads
// the library once and calls the library's own function. The rest of the program calls the
// library as if it were linked; only the files in imports/ know otherwise.
//
// The parameter and result types come from the header's declaration, so a wrong count does
// not compile ("conflicting declaration of C function"). dlsym on the library's handle
// searches that library and its dependencies only, never these definitions.
#pragma once

#include <cstddef>
#include <tuple>

#include "common/lazy_library.h"

namespace qx::common::lazy {

template <typename Function> struct Signature;
template <typename R, typename... P> struct Signature<R(P...)> {
    using Result = R;
    using Parameters = std::tuple<P...>;
};

template <typename Function> using Result = typename Signature<Function>::Result;
template <typename Function, std::size_t index>
using Parameter = std::tuple_element_t<index, typename Signature<Function>::Parameters>;

} // namespace qx::common::lazy

#define QX_LAZY_P(name, i) ::qx::common::lazy::Parameter<decltype(name), i> a##i
#define QX_LAZY_PARAMETERS_0(name)
#define QX_LAZY_PARAMETERS_1(name) QX_LAZY_P(name, 0)
#define QX_LAZY_PARAMETERS_2(name) QX_LAZY_PARAMETERS_1(name), QX_LAZY_P(name, 1)
#define QX_LAZY_PARAMETERS_3(name) QX_LAZY_PARAMETERS_2(name), QX_LAZY_P(name, 2)
#define QX_LAZY_PARAMETERS_4(name) QX_LAZY_PARAMETERS_3(name), QX_LAZY_P(name, 3)
#define QX_LAZY_PARAMETERS_5(name) QX_LAZY_PARAMETERS_4(name), QX_LAZY_P(name, 4)
#define QX_LAZY_PARAMETERS_6(name) QX_LAZY_PARAMETERS_5(name), QX_LAZY_P(name, 5)
#define QX_LAZY_PARAMETERS_7(name) QX_LAZY_PARAMETERS_6(name), QX_LAZY_P(name, 6)
#define QX_LAZY_PARAMETERS_8(name) QX_LAZY_PARAMETERS_7(name), QX_LAZY_P(name, 7)
#define QX_LAZY_ARGUMENTS_0
#define QX_LAZY_ARGUMENTS_1 a0
#define QX_LAZY_ARGUMENTS_2 QX_LAZY_ARGUMENTS_1, a1
#define QX_LAZY_ARGUMENTS_3 QX_LAZY_ARGUMENTS_2, a2
#define QX_LAZY_ARGUMENTS_4 QX_LAZY_ARGUMENTS_3, a3
#define QX_LAZY_ARGUMENTS_5 QX_LAZY_ARGUMENTS_4, a4
#define QX_LAZY_ARGUMENTS_6 QX_LAZY_ARGUMENTS_5, a5
#define QX_LAZY_ARGUMENTS_7 QX_LAZY_ARGUMENTS_6, a6
#define QX_LAZY_ARGUMENTS_8 QX_LAZY_ARGUMENTS_7, a7

// Defines `name()`, the library `soname` loaded once at its first use, in this file only.
#define QX_LAZY_LIBRARY(name, soname)                                                              \
    namespace {                                                                                    \
    ::qx::common::LazyLibrary& name() {                                                            \
        static ::qx::common::LazyLibrary library(soname);                                          \
        return library;                                                                            \
    }                                                                                              \
    }

// `library` names a function returning the qx::common::LazyLibrary& to load from, such as
// one QX_LAZY_LIBRARY defines.
#define QX_LAZY_FUNCTION(library, name, n)                                                         \
    extern "C" ::qx::common::lazy::Result<decltype(name)> name(QX_LAZY_PARAMETERS_##n(name)) {     \
        static auto* const target = library().function<decltype(name)>(#name);                     \
        return target(QX_LAZY_ARGUMENTS_##n);                                                      \
    }
