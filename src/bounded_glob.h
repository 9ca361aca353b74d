// Running the C library's glob within a bounded stack.  Internal to the
// module.
//
// glob_bounded (WORD, shape_of (WORD).stack, &STACK, &MATCHES, &RC) gives
// WORD's matches in MATCHES and glob's answer in RC, the same as
// glob (WORD, 0, NULL, &MATCHES) would:
//   - a word whose bound (glob_stack::need) is within caller_stack_limit
//     is globbed on the caller's stack, as any other call would be;
//   - a deeper one on STACK, mapped for it with handler_room beyond the
//     bound for the host's signal handlers and a guard below; the deep
//     words of one command share it until release_stack unmaps it;
//   - a deeper word that can match nothing, as far as its components' and
//     its path's fewest bytes show (matches_nothing), gets GLOB_NOMATCH
//     without glob; and one too deep for any stack here GLOB_NOSPACE with
//     errno ENAMETOOLONG (only words longer than PATH_MAX are), whether it
//     matches nothing ("a", 20,000 slashes, "b") or glob on a larger stack
//     would find a match ("s*", 20,000 slashes, "b*");
//   - it answers false, with MATCHES untouched, when memory for a stack or
//     for a shorter word cannot be had; STACK is then still the caller's to
//     release.
// The bound is a model of the C library's glob, not a property of it:
// glob_stack_test measures the real use of the C library in use against
// it, so that a library that needs more fails the tests instead of
// overflowing a host's stack.
#ifndef KOV_BOUNDED_GLOB_H
#define KOV_BOUNDED_GLOB_H

#include <glob.h>
#include <stddef.h>
#include <stdint.h>

namespace glob_stack {

// glob recurses once per slash of a word at most (once per directory level
// whose name holds a pattern character, and once per slash of a run that
// ends the word), so a word of S slashes runs at most S + 1 levels deep.
// Each level takes:
//   - frames of its own, about 1.4 KB measured on glibc 2.36: level_frame;
//   - its stack allocations, which glob keeps within the C library's cutoff
//     for them (64 KB, __MAX_ALLOCA_CUTOFF) and takes malloc beyond it.  Of
//     those, every level may hold a copy of its directory part, at most the
//     word: min (N + 1, 64 KB) for a word of N bytes.
// Once, at the innermost level, come:
//   - the rest of that level's allocations: the names read from the
//     directory, up to the cutoff again (64 KB);
//   - the directory reader's and the matcher's frames, the matcher's
//     wide-character copies of pattern and name in a multibyte locale (2 x
//     4 KB), the sort of the matches with strcoll, and the library calls
//     beneath them (stat, opendir, malloc): measured at 26 KB, allowed 64 KB.
constexpr size_t KiB = 1024, MiB = 1024 * KiB;
constexpr size_t level_frame = 4 * KiB;
constexpr size_t level_allocations = 64 * KiB;
constexpr size_t innermost = 64 * KiB + 64 * KiB;

// Up to this the call runs on the caller's stack, as any other call would.
constexpr size_t caller_stack_limit = 256 * KiB;
// The most glob may have of a stack mapped for one word; the mapping adds
// handler_room to it, and a guard below.
constexpr size_t own_stack_limit = 64 * MiB;
// Free on a mapped stack beyond the most glob can use, for the host's
// signal handlers: the mapping is not reserved, so it costs nothing unused.
constexpr size_t handler_room = 1 * MiB;
// Below the stack, wide enough that no stack allocation of glob's (each
// within the 64 KB cutoff) skips it.
constexpr size_t guard_size = 256 * KiB;

// The stack glob may take for a word of SLASHES slashes and BYTES bytes, or
// SIZE_MAX when that is more than own_stack_limit.
constexpr size_t
need (size_t slashes, size_t bytes)
{
  // Beyond this many levels no copy size fits; below it nothing overflows.
  if (slashes >= own_stack_limit / level_frame)
    return SIZE_MAX;
  size_t copy = bytes < level_allocations ? bytes + 1 : level_allocations;
  size_t total = (slashes + 1) * (level_frame + copy) + innermost;
  return total <= own_stack_limit ? total : SIZE_MAX;
}

static_assert (need (0, SIZE_MAX - 1) <= caller_stack_limit,
               "every word without a slash runs on the caller's stack");
static_assert (need (4095, 4095) != SIZE_MAX,
               "every word of up to PATH_MAX bytes fits a mapped stack");

} // namespace glob_stack

// A word as the hook sees it before globbing: the stack glob may take for
// it, and whether it ends in a slash (and so names directories only).
struct word_shape {
  size_t stack;
  bool dirs_only;
};

word_shape shape_of (const char *word);

// A stack mapped for deep words: a guard below, then SIZE bytes from STACK
// up.  Empty (BASE null) until a word needs it.
struct own_stack {
  char *base;
  size_t mapped;
  char *stack;
  size_t size;
};

bool glob_bounded (const char *word, size_t need, own_stack *own,
                   glob_t *matches, int *rc);

// Unmaps OWN, if it is mapped, and leaves it empty.
void release_stack (own_stack *own);

#endif
