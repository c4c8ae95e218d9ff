// Faults of the system for tests. A test names a member of
// platform/system_calls.h's tables and says how the call fails:
//
//     kt7test::failCall<&platform::HostCalls::rename>(1);        // errno EIO
//     kt7test::failCall<&platform::Win32Calls::KillTimer>();      // until the test ends
//     kt7test::replaceCall<&platform::HostCalls::write>(takesNothing);
//
// A member that does not exist does not compile. A host call fails with -1
// (or null) and errno; a Win32 call with its failure result and last error:
// 0, FALSE or null, WEOF for fputwc, the block itself for LocalFree.
// Every replaced member is put back when its test ends (AllottedDisplayMain.cpp).
#pragma once

#include <cerrno>
#include <tuple>
#include <type_traits>

#include "platform/system_calls.h"

namespace kt7test {

void restoreSystemCalls();

namespace detail {

// What is left of one member's faults: calls that still go through first,
// then failures (-1: for ever). Shared with the threads a test starts.
struct FaultPlan {
    int succeeding = 0;
    int failing = 0;
    long error = 0;
    bool answers = false;  // the call is not made: it gives `error` as its result
};
// Takes one call out of `plan`: true, with the error, when it is to fail.
bool takeFault(FaultPlan& plan, long& error, bool& answers);
void setFaults(FaultPlan& plan, FaultPlan faults);
void rememberRestore(void (*restore)());

template <auto a, auto b>
constexpr bool sameMember = false;
template <auto a>
constexpr bool sameMember<a, a> = true;

template <auto member>
struct Seam;

template <class Table, class R, class... A, R (*Table::*member)(A...)>
struct Seam<member> {
    using Function = R (*)(A...);
    static constexpr bool host = std::is_same_v<Table, platform::HostCalls>;

    static Table& table() {
        if constexpr (host) {
            return platform::hostCalls;
        } else {
            return platform::win32Calls;
        }
    }
    static void install(Function replacement) {
        if (real == nullptr) {
            real = table().*member;
            rememberRestore(restore);
        }
        table().*member = replacement;
    }
    static void restore() {
        table().*member = real;
        real = nullptr;
        setFaults(plan, FaultPlan{});
    }
    static R failing(A... arguments) {
        long error = 0;
        bool answers = false;
        if (!takeFault(plan, error, answers)) return real(arguments...);
        if constexpr (host && !std::is_pointer_v<R>) {
            if (answers) return static_cast<R>(error);
        }
        if constexpr (host) {
            errno = static_cast<int>(error);
            if constexpr (std::is_pointer_v<R>) {
                return nullptr;
            } else {
                return static_cast<R>(-1);
            }
        } else {
            SetLastError(static_cast<DWORD>(error));
            if constexpr (sameMember<member, &platform::Win32Calls::LocalFree>) {
                return std::get<0>(std::tuple(arguments...));
            } else if constexpr (sameMember<member, &platform::Win32Calls::fputwc>) {
                return WEOF;
            } else if constexpr (std::is_pointer_v<R>) {
                return nullptr;
            } else {
                return static_cast<R>(0);
            }
        }
    }

    static inline Function real = nullptr;
    static inline FaultPlan plan;
};

template <auto member>
constexpr long defaultError() {
    return Seam<member>::host ? long{EIO} : long{ERROR_GEN_FAILURE};
}

}  // namespace detail

// Makes `member` fail for its next `times` calls (-1: until the test ends),
// after `succeeding` calls that still go through, with `error`: an errno for
// a host call, a last error for a Win32 one.
template <auto member>
void failCall(int times = -1, long error = detail::defaultError<member>(), int succeeding = 0) {
    using Seam = detail::Seam<member>;
    detail::setFaults(Seam::plan, detail::FaultPlan{succeeding, times, error});
    Seam::install(Seam::failing);
}

// Makes the host call `member` give `result` for its next `times` calls
// without being made: a write that takes nothing, which only odd files give.
template <auto member>
void answerCall(long result, int times = -1) {
    using Seam = detail::Seam<member>;
    static_assert(Seam::host, "a Win32 call fails, it gives no other answer");
    detail::setFaults(Seam::plan, detail::FaultPlan{0, times, result, true});
    Seam::install(Seam::failing);
}

// One member's fault as a value, for tables of cases:
//     const CallFault fault = callFault<&platform::Win32Calls::GetDC>;
//     fault(1);
struct CallFault {
    void (*arm)(int times, long error, int succeeding);
    long defaultError;
    void operator()(int times = -1) const { arm(times, defaultError, 0); }
    void operator()(int times, long error, int succeeding = 0) const { arm(times, error, succeeding); }
};
template <auto member>
inline constexpr CallFault callFault{&failCall<member>, detail::defaultError<member>()};

// Puts `replacement` in the place of `member` until the test ends: an answer
// that no real file gives, or a fault of only some calls.
template <auto member>
void replaceCall(typename detail::Seam<member>::Function replacement) {
    detail::Seam<member>::install(replacement);
}

// The real call behind `member` while it is replaced: what a replacement
// calls for the calls it lets through.
template <auto member>
typename detail::Seam<member>::Function realCall() {
    const auto real = detail::Seam<member>::real;
    return real != nullptr ? real : detail::Seam<member>::table().*member;
}

}  // namespace kt7test
