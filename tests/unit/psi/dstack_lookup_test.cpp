// The interpreter's cache of name look-ups through the dictionary stack: a
// push, a pop, a new entry, a removal and a resize each change what the
// search of a name finds, and a procedure run before and after the change
// must see the new result. Each program runs the procedure p (which looks
// up a) several times, so that its look-up is cached before the change.
#include <gtest/gtest.h>

#include "base/errors.h"

#include "support/ps_cases.h"

namespace {

constexpr int ok = 0;

TEST(DictStackLookup, ChangesOfTheStackAndItsDictionaries)
{
    ps_harness h;
    const ps_case cases[] = {
        // A pushed dictionary that defines the name shadows the cached
        // definition; its pop brings the lower one back.
        {"/a 1 def /p { a } def p p /d1 1 dict dup /a 2 put def d1 begin p p end p", "1 1 2 2 1",
         ok},
        // Pushing a dictionary without the name keeps the cached one.
        {"/a 1 def /p { a } def /d1 1 dict dup /a 2 put def /d2 1 dict dup /b 0 put def"
         " d1 begin p d2 begin p p end p end p",
         "2 2 2 2 1", ok},
        // A new entry in a dictionary below the top.
        {"/a 1 def /p { a } def /d1 5 dict def /d2 5 dict def d1 begin d2 begin p p d1 /a 2 put p "
         "end p end p",
         "1 1 2 2 1", ok},
        // In a dictionary that was never on the stack, then pushed.
        {"/a 1 def /p { a } def /d1 5 dict def p d1 /a 3 put p d1 begin p end p", "1 1 3 1", ok},
        // In one that was on the stack and left it.
        {"/a 1 def /p { a } def /d1 5 dict def d1 begin p end d1 /a 4 put p d1 begin p end",
         "1 1 4", ok},
        // A string key is a name.
        {"/a 1 def /p { a } def /d1 5 dict def d1 begin p (a) 5 def p end p", "1 5 1", ok},
        // Keys that are not names.
        {"/a 1 def /p { a } def /d1 5 dict def d1 begin p 7 (x) def 1.5 (y) def p end p", "1 1 1",
         ok},
        // A new value in the slot the cache points at.
        {"/a 1 def /p { a } def /d1 1 dict dup /a 2 put def d1 begin p d1 /a 6 put p /a 7 def p "
         "end p",
         "2 6 7 1", ok},
        // A removal.
        {"/a 1 def /p { a } def /d1 1 dict dup /a 2 put def d1 begin p p d1 /a .undef p "
         "currentdict /a .undef p end p",
         "2 2 1 1 1", ok},
        {"/a 1 def /p { a } def /d1 1 dict dup /a 2 put def d1 begin p end p currentdict /a .undef "
         "p",
         nullptr, qm_error_undefined},
        // A dictionary that grows while on the stack.
        {"/a 1 def /p { a } def /d1 1 dict def d1 begin p /b 0 def /c 0 def /a 2 def p end p",
         "1 2 1", ok},
        // A dictionary too large for the look-ups of its names to be dropped
        // one by one.
        {"/a 1 def /p { a } def /big 300 dict def"
         " 0 1 250 { 10 string cvs cvn big exch 0 put } for big /a 9 put"
         " p big begin p p end p",
         "1 9 9 1", ok},
        // The same dictionary twice on the stack.
        {"/a 1 def /p { a } def /d1 1 dict dup /a 2 put def d1 begin d1 begin p end p end p",
         "2 2 1", ok},
        // A restore that takes an entry away.
        {"/a 1 def /p { a } def /d1 5 dict def d1 begin p /s save def /a 2 def p s restore p end p",
         "1 2 1 1", ok},
    };
    run_ps_cases(h, cases);
}

}  // namespace
