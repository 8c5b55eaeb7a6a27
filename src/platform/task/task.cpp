#include "platform/task/task.h"

#include <sys/mman.h>
#include <unistd.h>

#include <boost/context/detail/fcontext.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define LV_TASK_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define LV_TASK_TSAN 1
extern "C" {
void* __tsan_get_current_fiber(void);
void* __tsan_create_fiber(unsigned flags);
void __tsan_destroy_fiber(void* fiber);
void __tsan_switch_to_fiber(void* fiber, unsigned flags);
}
#endif

namespace platform::task {

namespace ctx = boost::context::detail;

// One mapping: a guard page at the low end, then the usable stack.
struct Task::Stack {
    char* base = nullptr;  // start of the mapping (the guard page)
    std::size_t mapped = 0;
    char* top() const { return base + mapped; }
    std::size_t usable() const { return mapped - page(); }
    static std::size_t page() {
        static const std::size_t p = std::size_t(::sysconf(_SC_PAGESIZE));
        return p;
    }
};

namespace {

constexpr std::size_t kPoolLimit = 64;  // stacks kept per thread after their tasks end

struct StackPool {
    std::vector<Task::Stack*> free;
    ~StackPool() {
        for (Task::Stack* s : free) {
            ::munmap(s->base, s->mapped);
            delete s;
        }
    }
};

thread_local StackPool tls_pool;
thread_local Task* tls_current = nullptr;

std::unique_ptr<Task::Stack> take_stack() {
    if (!tls_pool.free.empty()) {
        std::unique_ptr<Task::Stack> s(tls_pool.free.back());
        tls_pool.free.pop_back();
        return s;
    }
    auto s = std::make_unique<Task::Stack>();
    s->mapped = kStackBytes + Task::Stack::page();
    void* p = ::mmap(nullptr, s->mapped, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    s->base = static_cast<char*>(p);
    if (::mprotect(s->base, Task::Stack::page(), PROT_NONE) != 0) {
        ::munmap(p, s->mapped);
        throw std::bad_alloc();
    }
    return s;
}

void give_back(std::unique_ptr<Task::Stack> s) {
    if (!s) return;
#if defined(LV_TASK_ASAN)
    // Frames the finished task left poisoned must not trouble the next one.
    __asan_unpoison_memory_region(s->base + Task::Stack::page(), s->usable());
#endif
    if (tls_pool.free.size() < kPoolLimit) {
        tls_pool.free.push_back(s.release());
        return;
    }
    ::munmap(s->base, s->mapped);
}

}  // namespace

thread_local EventLoop* tls_loop = nullptr;

EventLoop* EventLoop::current() { return tls_loop; }
void EventLoop::set_current(EventLoop* loop) { tls_loop = loop; }

EventLoop::Local* EventLoop::find_local(const void* key) const {
    for (const auto& [k, l] : locals_)
        if (k == key) return l.get();
    return nullptr;
}

void EventLoop::drop_locals() {
    while (!locals_.empty()) locals_.pop_back();
}

Task::Task(std::function<void()> body, EventLoop* loop, void* owner)
    : body_(std::move(body)),
      loop_(loop),
      owner_(owner),
      anchor_(std::make_shared<Task*>(this)),
      stack_(take_stack()) {
    context_ = ctx::make_fcontext(stack_->top(), stack_->usable(), [](ctx::transfer_t t) { Task::entry(&t); });
#if defined(LV_TASK_TSAN)
    tsan_fiber_ = __tsan_create_fiber(0);
#endif
}

Task::~Task() {
    *anchor_ = nullptr;  // resumes still posted find no task
    // A task is destroyed finished or never started; its owner cancels and
    // resumes a suspended one first so that it unwinds.
    if (started_ && !finished_) {
        // Its frames are still on the stack: the stack is left mapped, never
        // reused (only a server that stops with a request stuck gets here).
        (void)stack_.release();
    }
#if defined(LV_TASK_TSAN)
    if (tsan_fiber_) __tsan_destroy_fiber(tsan_fiber_);
#endif
    give_back(std::move(stack_));
}

Task* Task::current() { return tls_current; }

void Task::schedule() {
    if (loop_) loop_->resume_soon(*this);
}

void Task::cancel() {
    if (cancelled_) return;
    cancelled_ = true;
    if (started_ && !finished_) schedule();
}

void Task::entry(void* transfer) {
    auto* t = static_cast<ctx::transfer_t*>(transfer);
    Task* self = static_cast<Task*>(t->data);
    self->caller_ = t->fctx;
#if defined(LV_TASK_ASAN)
    __sanitizer_finish_switch_fiber(nullptr, &self->caller_bottom_, &self->caller_size_);
#endif
    try {
        self->body_();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "task: uncaught exception: %s\n", e.what());
        std::abort();
    } catch (...) {
        std::fputs("task: uncaught exception\n", stderr);
        std::abort();
    }
    self->finished_ = true;
    self->body_ = nullptr;
    self->switch_out(true);
    std::abort();  // never resumed after it ended
}

void Task::resume() {
    if (finished_ || tls_current == this) return;
    outer_ = tls_current;
    tls_current = this;
    started_ = true;
#if defined(LV_TASK_ASAN)
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, stack_->base + Stack::page(), stack_->usable());
#endif
#if defined(LV_TASK_TSAN)
    tsan_caller_ = __tsan_get_current_fiber();
    __tsan_switch_to_fiber(tsan_fiber_, 0);
#endif
    ctx::transfer_t t = ctx::jump_fcontext(context_, this);
    context_ = t.fctx;
#if defined(LV_TASK_ASAN)
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#endif
    tls_current = outer_;
    outer_ = nullptr;
}

void Task::suspend() {
    Task* self = tls_current;
    if (!self) return;
    self->wake_.wait();
    // Consumed before the caller looks at its condition again: a wake() from
    // now on is kept for the next wait.
    self->wake_.reset();
}

Event::Outcome sleep_for(std::chrono::nanoseconds d) {
    Task* t = Task::current();
    EventLoop* loop = t ? t->loop() : nullptr;
    if (!loop) {
        if (d.count() > 0) std::this_thread::sleep_for(d);
        return Event::Outcome::set;
    }
    if (t->cancelled()) return Event::Outcome::cancelled;
    if (d.count() <= 0) return Event::Outcome::set;
    Event passed;
    auto timer = loop->after(d, [&passed] { passed.set(); });
    Event::Outcome r = passed.wait();
    timer.reset();  // cancelled before `passed` goes, if it has not run
    return r;
}

// From inside the task back to its caller; returns when resumed again
// (unless `ending`).
void Task::switch_out(bool ending) {
#if defined(LV_TASK_ASAN)
    __sanitizer_start_switch_fiber(ending ? nullptr : &fake_stack_, caller_bottom_, caller_size_);
#endif
#if defined(LV_TASK_TSAN)
    __tsan_switch_to_fiber(tsan_caller_, 0);
#endif
    ctx::transfer_t t = ctx::jump_fcontext(caller_, nullptr);
    // Resumed: the caller may be another frame of the owning loop.
    caller_ = t.fctx;
#if defined(LV_TASK_ASAN)
    __sanitizer_finish_switch_fiber(fake_stack_, &caller_bottom_, &caller_size_);
#endif
    (void)ending;
}

std::size_t pooled_stacks() { return tls_pool.free.size(); }

void** current_task_slot() noexcept {
    thread_local void* thread_slot = nullptr;
    return tls_current ? &tls_current->slot_ : &thread_slot;
}

}  // namespace platform::task
