/*
 * Gives each camera slot its own context-free login function by instantiating authAt once per slot
 * number; they all end in check, which looks the slot up in g_checks. g_mu guards that table, so
 * logins can run while slots are installed or removed.
 */
#include "loginauth.h"

#include <array>
#include <mutex>
#include <utility>

namespace camsim {

namespace {

std::mutex g_mu;
LoginCheck g_checks[kMaxCameras];

int check(int slot, const char *account, const char *password) {
    LoginCheck c;
    {
        // The check is copied under the lock and called outside it, so a slow one holds up no
        // other slot. A copy already taken can still run after removeLoginCheck returns.
        std::lock_guard<std::mutex> lock(g_mu);
        c = g_checks[slot];
    }
    return c && c(account ? account : "", password ? password : "") ? 1 : 0;
}

template <int N> int authAt(const char *account, const char *password) {
    return check(N, account, password);
}

template <int... N> constexpr auto makeTable(std::integer_sequence<int, N...>) {
    return std::array<avServAuthFn, sizeof...(N)>{&authAt<N>...};
}

} // namespace

avServAuthFn installLoginCheck(int slot, LoginCheck c) {
    static const auto table = makeTable(std::make_integer_sequence<int, kMaxCameras>{});
    if (slot < 0 || slot >= kMaxCameras)
        return nullptr;
    std::lock_guard<std::mutex> lock(g_mu);
    g_checks[slot] = std::move(c);
    return table[static_cast<size_t>(slot)];
}

void removeLoginCheck(int slot) {
    if (slot < 0 || slot >= kMaxCameras)
        return;
    std::lock_guard<std::mutex> lock(g_mu);
    g_checks[slot] = nullptr;
}

} // namespace camsim
