#pragma once
// The client defaults shared by every back-end request.
#include <chrono>
#include <cstddef>
#include <string>

namespace larkvault::larkapi::detail {

inline constexpr int kMaxRedirects = 10;          // the 10th redirect answer in a row fails
inline constexpr long kConnectTimeoutMs = 30000;  // TCP connect (and TLS handshake) in libcurl
inline constexpr std::chrono::milliseconds kTlsHandshakeTimeout{10000};
inline constexpr long kKeepAliveSeconds = 30;
inline constexpr std::size_t kMaxIdlePerHost = 2;
inline constexpr std::size_t kMaxIdle = 100;
inline constexpr std::chrono::seconds kIdleTimeout{90};

// Bound on one whole exchange (connecting, redirects, headers and body), so
// that a back-end which accepts and then never answers, or trickles bytes,
// cannot hold a request thread for ever. A file record is small; a minute is
// far beyond any healthy answer.
inline constexpr std::chrono::milliseconds kDefaultExchangeLimit{60000};

// Bound on an answer body, before and after gzip: a file record is a few
// hundred bytes, and a back-end that streams without end must not take the
// process's memory with it.
inline constexpr std::size_t kMaxBodyBytes = 1u << 20;
std::string bodyTooLarge();  // the read error when the bound is passed

// Bound on the bytes of all answers being read at once, so that many slow
// large answers cannot take the process's memory either. An answer is counted
// once past the size of any normal record, and only such answers are refused
// for it: past the budget, the one growing fails with overBudget().
inline constexpr std::size_t kDefaultBufferedBudget = 256u << 20;
inline constexpr std::size_t kUnbudgetedBytes = 64u << 10;
std::string overBudget();  // the read error past the budget
std::size_t bufferedAnswerBytes();
// For tests that reach the budget without a quarter of a gigabyte.
void setBufferedBudget(std::size_t bytes);

std::chrono::milliseconds exchangeLimit();
// For tests that exercise the bound without waiting a minute.
void setExchangeLimit(std::chrono::milliseconds limit);

}  // namespace larkvault::larkapi::detail
