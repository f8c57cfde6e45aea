// Global allocation functions over malloc and free: every form stays paired
// with its own release, and the nothrow forms can be made to fail.
#include "interpolation/alloc_hook.h"

#include <cstdlib>
#include <new>

namespace {

bool armed = false;
long countdown = 0;
long made = 0;
// The nothrow blocks not yet freed; the library holds at most 20 at once.
void *live[64];
int n_live = 0;

void *plain_alloc(std::size_t n)
{
    void *p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void *nothrow_alloc(std::size_t n) noexcept
{
    if (armed) {
        ++made;
        if (countdown > 0 && --countdown == 0)
            return nullptr;
    }
    void *p = std::malloc(n ? n : 1);
    if (p && armed && n_live < 64)
        live[n_live++] = p;
    return p;
}

void release(void *p) noexcept
{
    for (int i = 0; i < n_live; ++i)
        if (live[i] == p) {
            live[i] = live[--n_live];
            break;
        }
    std::free(p);
}

}  // namespace

namespace imdi_test {

void arm_nothrow_failure(long n)
{
    armed = true;
    countdown = n;
    made = 0;
    n_live = 0;
}
void disarm_nothrow_failure()
{
    armed = false;
    countdown = 0;
    n_live = 0;
}
long nothrow_outstanding() { return n_live; }
long nothrow_made() { return made; }

}  // namespace imdi_test

void *operator new(std::size_t n) { return plain_alloc(n); }
void *operator new[](std::size_t n) { return plain_alloc(n); }
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return nothrow_alloc(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return nothrow_alloc(n); }
void operator delete(void *p) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete(void *p, std::size_t) noexcept { release(p); }
void operator delete[](void *p, std::size_t) noexcept { release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { release(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { release(p); }
