// How much of the thread's stack a recursive walk has used since it began,
// so that deep templates fail cleanly instead of overflowing small stacks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::tmpl {

// Request threads may have little stack; a parse or a run keeps to this.
// Sanitizer builds have much larger frames and get more.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t kStackBudget = 1024 * 1024;
#else
inline constexpr std::size_t kStackBudget = 256 * 1024;
#endif

class StackBudget {
public:
    StackBudget() noexcept : start_(here()) {}
    // Stacks grow downwards on every platform this runs on.
    [[gnu::noinline]] bool exceeded() const noexcept {
        std::uintptr_t now = here();
        return now < start_ && start_ - now > kStackBudget;
    }

private:
    [[gnu::always_inline]] static std::uintptr_t here() noexcept {
        return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
    }
    std::uintptr_t start_;
};

}  // namespace platform::tmpl
