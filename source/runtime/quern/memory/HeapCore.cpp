// The heap's chunk management: bins, allocation, freeing, in-place resizing
// and aligned allocation. Callers hold the heap's lock where it has one.

#include "quern/memory/HeapChunks.h"

namespace quern::memory::heap {
namespace {

void unlinkLarge(Heap& m, TreeChunk* x);
void insertLarge(Heap& m, TreeChunk* x, u64 size);
void insertAny(Heap& m, Chunk* p, u64 size);

// --- Small bins: doubly linked lists of chunks of one exact size ---

inline void insertSmallChunk(Heap& m, Chunk* p, u64 size)
{
    const u32 index = smallIndex(size);
    Chunk* bin = smallBinAt(m, index);
    // An unmarked bin may hold stale links, so it is treated as empty: forward stays the bin head
    // and both of its links are rewritten. In a marked bin p goes to the front.
    Chunk* forward = bin;
    if (!(m.smallMap & indexToBit(index)))
        m.smallMap |= indexToBit(index);
    else if (okAddress(m, bin->fd))
        forward = bin->fd;
    else
        heapAbort();
    bin->fd = p;
    forward->bk = p;
    p->fd = forward;
    p->bk = bin;
}

inline void unlinkSmallChunk(Heap& m, Chunk* p, u64 size)
{
    Chunk* forward = p->fd;
    Chunk* back = p->bk;
    const u32 index = smallIndex(size);
    Chunk* bin = smallBinAt(m, index);
    // The bin head lies in the Heap itself rather than in a chunk, so it is exempt from the
    // address check, here and for back below.
    if (forward != bin && !(okAddress(m, forward) && forward->bk == p))
        heapAbort();
    // Equal links mean p is alone and both are the bin head. Clearing the map bit is enough, since
    // insertion ignores an unmarked bin's links.
    if (back == forward) {
        m.smallMap &= ~indexToBit(index);
    } else if (back == bin || (okAddress(m, back) && back->fd == p)) {
        forward->bk = back;
        back->fd = forward;
    } else {
        heapAbort();
    }
}

// Pops the front chunk. The caller read p from bin->fd, so the backward link needs no check,
// unlike in unlinkSmallChunk.
inline void unlinkFirstSmallChunk(Heap& m, Chunk* bin, Chunk* p, u32 index)
{
    Chunk* forward = p->fd;
    if (bin == forward) {
        m.smallMap &= ~indexToBit(index);
    } else if (okAddress(m, forward) && forward->bk == p) {
        forward->bk = bin;
        bin->fd = forward;
    } else {
        heapAbort();
    }
}

// Makes p the designated victim, binning the previous one.
inline void replaceDv(Heap& m, Chunk* p, u64 size)
{
    // The victim is in no bin, so dropping it without binning it would lose its memory. A dvSize
    // of 0 means there is none.
    if (m.dvSize != 0)
        insertAny(m, m.dv, m.dvSize);
    m.dvSize = size;
    m.dv = p;
}

// The chunk must be in a bin: the designated victim and the top have no list links to follow, and
// callers handle those two separately.
inline void unlinkChunk(Heap& m, Chunk* p, u64 size)
{
    if (isSmall(size))
        unlinkSmallChunk(m, p, size);
    else
        unlinkLarge(m, asTree(p));
}

// A next size bit of 0 leads to child[0], so this path passes the smallest chunk of a subtree. A
// node may hold a larger size than its descendants, which is why callers compare at each step
// instead of taking the last node.
inline TreeChunk* leftmostChild(TreeChunk* t)
{
    return t->child[0] ? t->child[0] : t->child[1];
}

// Splits the chosen tree chunk v: nb bytes in use, the rest free.
inline void* carveTreeChunk(Heap& m, TreeChunk* v, u64 nb, u64 remainder, bool remainderAsDv)
{
    Chunk* chunk = asChunk(v);
    Chunk* rest = chunkPlus(chunk, nb);
    if (!okAddress(m, v) || !okNext(chunk, rest))
        heapAbort();
    unlinkLarge(m, v);
    // Less than 32 bytes cannot form a chunk, so the slack goes to the caller: taking 272 from a
    // chunk of 288 leaves 16, and all 288 are handed out.
    if (remainder < kMinChunkSize) {
        setInUseAndPrevInUse(chunk, remainder + nb);
    } else {
        setSizeAndPrevInUseOfInUseChunk(chunk, nb);
        // The chunk after rest needs no update: v was free, so its previous-in-use bit is already
        // clear, and rest is free too.
        setSizeAndPrevInUseOfFreeChunk(rest, remainder);
        if (remainderAsDv)
            replaceDv(m, rest, remainder);
        else
            insertAny(m, rest, remainder);
    }
    return chunkToMem(chunk);
}

// A small request served from the smallest tree chunk.
void* tmallocSmall(Heap& m, u64 nb)
{
    // The caller has checked that treeMap is not 0. Small requests need at most 240 bytes and tree
    // chunks have at least 256, so every chunk fits and the subtractions below cannot wrap.
    const u32 index = bitToIndex(leastBit(m.treeMap));
    TreeChunk* t = m.treeBins[index];
    TreeChunk* v = t;
    u64 remainder = chunkSize(asChunk(t)) - nb;
    while ((t = leftmostChild(t)) != nullptr) {
        const u64 candidate = chunkSize(asChunk(t)) - nb;
        if (candidate < remainder) {
            remainder = candidate;
            v = t;
        }
    }
    return carveTreeChunk(m, v, nb, remainder, true);
}

// A large request: best fit in its own tree, else the smallest chunk of the
// next non-empty tree; null when the designated victim fits better.
void* tmallocLarge(Heap& m, u64 nb)
{
    TreeChunk* v = nullptr;
    // As an unsigned number this is 2^64 - nb. A chunk smaller than nb wraps to at least that
    // value, so the plain less-than test also rejects chunks that are too small.
    u64 remainder = 0 - nb;
    const u32 index = treeIndex(nb);
    TreeChunk* t = m.treeBins[index];
    if (t) {
        // Puts the first bit that tells sizes within this bin apart at bit 63. For nb = 320, bin 0
        // covers 256 to 383 and the shift is 57, so bit 6 (64) arrives on top; it is set, and the
        // descent goes to child[1]. insertLarge must use the same shift.
        u64 sizeBits = nb << leftShiftForTreeIndex(index);
        TreeChunk* deepestRight = nullptr;
        for (;;) {
            const u64 candidate = chunkSize(asChunk(t)) - nb;
            if (candidate < remainder) {
                v = t;
                remainder = candidate;
                if (remainder == 0)
                    break;
            }
            TreeChunk* right = t->child[1];
            t = t->child[(sizeBits >> 63) & 1];
            // Sizes under a right child that was passed by are all larger than nb. The deepest
            // such subtree shares the most leading bits with nb and so holds the smallest of them;
            // it is searched if the exact path runs out.
            if (right && right != t)
                deepestRight = right;
            if (!t) {
                t = deepestRight;
                break;
            }
            sizeBits <<= 1;
        }
    }
    if (!t && !v) {
        // leftBits keeps the bins strictly above index, where every chunk is larger than nb. For
        // the last bin the shift leaves 0, so nothing is found.
        const u32 larger = leftBits(indexToBit(index)) & m.treeMap;
        if (larger)
            t = m.treeBins[bitToIndex(leastBit(larger))];
    }
    while (t) {
        const u64 candidate = chunkSize(asChunk(t)) - nb;
        if (candidate < remainder) {
            remainder = candidate;
            v = t;
        }
        t = leftmostChild(t);
    }
    // With a victim smaller than nb the subtraction wraps to a huge value and the tree chunk wins.
    // On a tie or a tighter victim the result is null, and heapMallocHeld cuts the block from the
    // victim.
    if (v && remainder < m.dvSize - nb)
        return carveTreeChunk(m, v, nb, remainder, false);
    return nullptr;
}

// Needs nb <= m.dvSize. A remainder under 32 bytes is handed out with the block, and
// setInUseAndPrevInUse then also tells the following chunk that its neighbour is live.
void* takeFromDv(Heap& m, u64 nb)
{
    Chunk* p = m.dv;
    const u64 remainder = m.dvSize - nb;
    if (remainder >= kMinChunkSize) {
        Chunk* rest = m.dv = chunkPlus(p, nb);
        m.dvSize = remainder;
        setSizeAndPrevInUseOfFreeChunk(rest, remainder);
        setSizeAndPrevInUseOfInUseChunk(p, nb);
    } else {
        const u64 whole = m.dvSize;
        m.dvSize = 0;
        m.dv = nullptr;
        setInUseAndPrevInUse(p, whole);
    }
    return chunkToMem(p);
}

// Needs nb strictly below m.topSize, so that the top keeps some bytes and its header stays inside
// it.
void* takeFromTop(Heap& m, u64 nb)
{
    const u64 remainder = m.topSize -= nb;
    Chunk* p = m.top;
    Chunk* rest = m.top = chunkPlus(p, nb);
    rest->head = remainder | kPrevInUse;
    setSizeAndPrevInUseOfInUseChunk(p, nb);
    return chunkToMem(p);
}

void* smallRequest(Heap& m, u64 nb)
{
    u32 index = smallIndex(nb);
    // Moves this size's bin to bit 0, so the low two bits stand for nb and nb + 8: bins 6 and 7
    // for nb = 48.
    const u32 smallBits = m.smallMap >> index;
    if (smallBits & 3) {
        // Remainderless fit in this bin or the next.
        index += ~smallBits & 1;
        Chunk* bin = smallBinAt(m, index);
        Chunk* p = bin->fd;
        unlinkFirstSmallChunk(m, bin, p, index);
        setInUseAndPrevInUse(p, smallIndexToSize(index));
        return chunkToMem(p);
    }
    // A victim that is large enough is used before a larger bin chunk is split; null sends the
    // caller on to takeFromDv.
    if (nb <= m.dvSize)
        return nullptr;
    if (smallBits != 0) {
        // Shifting back restores the real bin numbers. For nb = 48 with bin 8 the lowest marked,
        // 64 - 48 leaves 16 and the chunk goes out whole; with bin 10, the 32 bytes left over
        // become the new victim.
        const u32 larger = (smallBits << index) & leftBits(indexToBit(index));
        const u32 i = bitToIndex(leastBit(larger));
        Chunk* bin = smallBinAt(m, i);
        Chunk* p = bin->fd;
        unlinkFirstSmallChunk(m, bin, p, i);
        const u64 remainder = smallIndexToSize(i) - nb;
        if (remainder < kMinChunkSize) {
            setInUseAndPrevInUse(p, smallIndexToSize(i));
        } else {
            setSizeAndPrevInUseOfInUseChunk(p, nb);
            Chunk* rest = chunkPlus(p, nb);
            setSizeAndPrevInUseOfFreeChunk(rest, remainder);
            replaceDv(m, rest, remainder);
        }
        return chunkToMem(p);
    }
    if (m.treeMap != 0)
        return tmallocSmall(m, nb);
    return nullptr;
}

// --- Tree bins: per size class a bitwise trie keyed on the size's bits below
// the class's leading bit; chunks of equal size hang in a list off one node ---

void unlinkLarge(Heap& m, TreeChunk* x)
{
    TreeChunk* parent = x->parent;
    TreeChunk* replacement;
    // With other chunks of this size in the ring, one of them takes over x's place in the tree,
    // and the tree's shape does not change.
    if (x->bk != x) {
        TreeChunk* forward = x->fd;
        replacement = x->bk;
        if (!(okAddress(m, forward) && forward->bk == x && replacement->fd == x))
            heapAbort();
        forward->bk = replacement;
        replacement->fd = forward;
    } else {
        // With no chunk of equal size, a leaf from below x stands in. Any descendant will do, as
        // its size shares the bits that led to x, and taking a leaf leaves no orphaned children.
        TreeChunk** replacementSlot = &x->child[1];
        replacement = *replacementSlot;
        if (!replacement) {
            replacementSlot = &x->child[0];
            replacement = *replacementSlot;
        }
        if (replacement) {
            // Replace x by its rightmost-deepest leaf.
            for (;;) {
                TreeChunk** childSlot = &replacement->child[1];
                if (!*childSlot)
                    childSlot = &replacement->child[0];
                if (!*childSlot)
                    break;
                replacementSlot = childSlot;
                replacement = *childSlot;
            }
            if (!okAddress(m, replacementSlot))
                heapAbort();
            *replacementSlot = nullptr;
        }
    }
    if (!parent)
        return; // x was a list member, not the tree node
    TreeChunk** bin = &m.treeBins[x->index];
    if (x == *bin) {
        if ((*bin = replacement) == nullptr)
            m.treeMap &= ~indexToBit(x->index);
    } else if (okAddress(m, parent)) {
        if (parent->child[0] == x)
            parent->child[0] = replacement;
        else
            parent->child[1] = replacement;
    } else {
        heapAbort();
    }
    if (!replacement)
        return;
    if (!okAddress(m, replacement))
        heapAbort();
    replacement->parent = parent;
    // The replacement's own child slots are null here, whether it was a leaf or a ring member, so
    // only x's existing children are copied. If it was x's direct child, its slot in x was cleared
    // when it was detached, so it cannot become its own child.
    for (int side = 0; side < 2; ++side) {
        if (TreeChunk* child = x->child[side]) {
            if (!okAddress(m, child))
                heapAbort();
            replacement->child[side] = child;
            child->parent = replacement;
        }
    }
}

void insertLarge(Heap& m, TreeChunk* x, u64 size)
{
    // Two bins per power of two: 256 to 383 go to bin 0, 384 to 511 to bin 1. The index is kept in
    // the chunk so that unlinkLarge can find the bin.
    const u32 index = treeIndex(size);
    TreeChunk** bin = &m.treeBins[index];
    x->index = index;
    x->child[0] = x->child[1] = nullptr;
    if (!(m.treeMap & indexToBit(index))) {
        m.treeMap |= indexToBit(index);
        *bin = x;
        // The root's parent points at its bin slot; only "non-null" matters.
        x->parent = reinterpret_cast<TreeChunk*>(bin);
        x->fd = x->bk = x;
        return;
    }
    TreeChunk* t = *bin;
    u64 sizeBits = size << leftShiftForTreeIndex(index);
    for (;;) {
        // Nodes are not sorted by value. The descent takes one size bit per level until it meets
        // an equal size or an empty slot.
        if (chunkSize(asChunk(t)) != size) {
            TreeChunk** slot = &t->child[(sizeBits >> 63) & 1];
            sizeBits <<= 1;
            if (*slot) {
                t = *slot;
            } else if (okAddress(m, slot)) {
                *slot = x;
                x->parent = t;
                x->fd = x->bk = x;
                return;
            } else {
                heapAbort();
            }
        } else {
            // Same size: join the node's list; list members have no parent.
            TreeChunk* forward = t->fd;
            if (!(okAddress(m, t) && okAddress(m, forward)))
                heapAbort();
            // x goes in behind t, which remains the tree node, so no parent or child link has to
            // change.
            t->fd = forward->bk = x;
            x->fd = forward;
            x->bk = t;
            x->parent = nullptr;
            return;
        }
    }
}

// Only links the chunk in. The caller must already have written its header and foot and cleared
// the next chunk's previous-in-use bit.
void insertAny(Heap& m, Chunk* p, u64 size)
{
    if (isSmall(size))
        insertSmallChunk(m, p, size);
    else
        insertLarge(m, asTree(p), size);
}

} // namespace

void unlinkLargeChunk(Heap& m, TreeChunk* x)
{
    unlinkLarge(m, x);
}

void insertLargeChunk(Heap& m, TreeChunk* x, u64 size)
{
    insertLarge(m, x, size);
}

void unlinkFreeChunk(Heap& m, Chunk* p, u64 size)
{
    unlinkChunk(m, p, size);
}

void insertChunk(Heap& m, Chunk* p, u64 size)
{
    insertAny(m, p, size);
}

// Where a chunk being freed ended up after merging with its free neighbours.
enum class Merged {
    Placed,  // unmapped, or absorbed by the designated victim: nothing more to do
    IntoTop, // became part of the top chunk
    ToBin,   // a free chunk (p, size) that still has to be put into a bin
};

// Merges the chunk p of `size` bytes with the free chunks before and after it.
// `checkNext` validates the following chunk once the backward merge is done.
template <typename CheckNext>
Merged mergeWithNeighbours(Heap& m, Chunk*& p, u64& size, CheckNext checkNext)
{
    // Computed before the backward merge changes p and size; the following chunk stays the same
    // one.
    Chunk* next = chunkPlus(p, size);
    if (!prevInUse(p)) {
        const u64 prevSize = p->prevFoot;
        // A direct mapping also lacks the previous-in-use bit, so it must be told apart before
        // prevFoot is used as a neighbour's size.
        if (isMapped(p)) {
            unmapChunk(m, p);
            return Merged::Placed;
        }
        Chunk* prev = chunkMinus(p, prevSize);
        size += prevSize;
        p = prev;
        if (!okAddress(m, prev))
            heapAbort();
        // The victim is in no bin, so there is nothing to unlink. If the next chunk is in use the
        // victim just grows; otherwise the merge goes on below with p still equal to m.dv.
        if (p != m.dv) {
            unlinkChunk(m, p, prevSize);
        } else if ((next->head & kInUseBits) == kInUseBits) {
            m.dvSize = size;
            setFreeWithPrevInUse(p, size, next);
            return Merged::Placed;
        }
    }
    if (!checkNext(p, next))
        heapAbort();
    if (chunkInUse(next)) {
        setFreeWithPrevInUse(p, size, next);
        return Merged::ToBin;
    }
    if (next == m.top) {
        const u64 topSize = m.topSize += size;
        m.top = p;
        p->head = topSize | kPrevInUse;
        // The backward merge may have absorbed the victim, which is now part of the top; leaving
        // m.dv set would hand out the same bytes twice.
        if (p == m.dv) {
            m.dv = nullptr;
            m.dvSize = 0;
        }
        return Merged::IntoTop;
    }
    if (next == m.dv) {
        const u64 dvSize = m.dvSize += size;
        m.dv = p;
        setSizeAndPrevInUseOfFreeChunk(p, dvSize);
        return Merged::Placed;
    }
    const u64 nextSize = chunkSize(next);
    size += nextSize;
    unlinkChunk(m, next, nextSize);
    setSizeAndPrevInUseOfFreeChunk(p, size);
    // The victim absorbed both neighbours. It stays the victim and must not be binned as well.
    if (p == m.dv) {
        m.dvSize = size;
        return Merged::Placed;
    }
    return Merged::ToBin;
}

// Frees a chunk that was never handed out whole (a split remainder), merging
// with its free neighbours. Returns without trimming.
void disposeChunk(Heap& m, Chunk* p, u64 size)
{
    // Checks less than freeChunk does, as p comes from a split inside the heap and not from a
    // caller. If the chunk joins the top, the trim check is left to a later free.
    const auto checkNext = [&m](Chunk*, Chunk* next) { return okAddress(m, next); };
    if (mergeWithNeighbours(m, p, size, checkNext) == Merged::ToBin)
        insertAny(m, p, size);
}

void* heapMallocHeld(Heap& m, u64 request)
{
    u64 nb;
    // Up to 232 bytes, which makes a chunk of 240. Sizes add 8 and round up to 16, with 32 as the
    // minimum: 0 to 24 bytes give 32, 25 gives 48, 100 gives 112.
    if (request <= kMaxSmallRequest) {
        nb = requestToSize(request);
        if (void* mem = smallRequest(m, nb))
            return mem;
    } else if (request >= kMaxRequest) {
        return nullptr;
    } else {
        nb = padRequest(request);
        if (m.treeMap != 0) {
            if (void* mem = tmallocLarge(m, nb))
                return mem;
        }
    }
    // Reached when the bins had nothing suitable or the victim fits at least as well as the best
    // tree chunk. The top comes last, which keeps it large.
    if (nb <= m.dvSize)
        return takeFromDv(m, nb);
    if (nb < m.topSize)
        return takeFromTop(m, nb);
    return nullptr;
}

void* heapMalloc(Heap& m, u64 request)
{
    if (void* mem = heapMallocHeld(m, request))
        return mem;
    if (request >= kMaxRequest)
        return sysAlloc(m, ~u64(0)); // fails without touching the system
    // The chunk size is worked out again because heapMallocHeld reports only null.
    return sysAlloc(m, request <= kMaxSmallRequest ? requestToSize(request) : padRequest(request));
}

Chunk* chunkToFree(const Heap& m, void* mem)
{
    // mem must not be null, since the header is read 16 bytes before it.
    if (reinterpret_cast<std::uintptr_t>(mem) & kAlignMask)
        heapAbort();
    Chunk* p = memToChunk(mem);
    // A free chunk has its own in-use bit clear and the previous one set, so a second free is
    // caught here while that header is intact. A direct mapping, with both bits clear, passes.
    if (!okAddress(m, p) || !isInUse(p))
        heapAbort();
    return p;
}

void heapFreeChunk(Heap& m, void* mem)
{
    freeChunk(m, chunkToFree(m, mem));
}

void freeChunk(Heap& m, Chunk* p)
{
    u64 size = chunkSize(p);
    // p was live until now, so the next chunk must still say so; a cleared bit there means a
    // double free or an overwritten header. okNext catches a size that is zero or wraps.
    const auto checkNext = [](Chunk* chunk, Chunk* next) { return okNext(chunk, next) && prevInUse(next); };
    switch (mergeWithNeighbours(m, p, size, checkNext)) {
    case Merged::Placed:
        return;
    case Merged::IntoTop:
        if (m.topSize > m.trimCheck)
            sysTrim(m, 0);
        return;
    case Merged::ToBin:
        break;
    }
    if (isSmall(size)) {
        insertSmallChunk(m, p, size);
    } else {
        insertLarge(m, asTree(p), size);
        // Spaces out the segment scans: a free that ends in a tree bin counts down by one, while
        // small chunks and merges into the top or the victim do not.
        if (--m.releaseChecks == 0)
            releaseUnusedSegments(m);
    }
}

// Null means no room in place and leaves the block as it was. An oversized request aborts here,
// where heapMalloc would return null.
void* heapResize(Heap& m, void* mem, u64 request)
{
    if (request >= kMaxRequest)
        heapAbort();
    const u64 nb = requestToSize(request);
    Chunk* p = memToChunk(mem);
    const u64 oldSize = chunkSize(p);
    Chunk* next = chunkPlus(p, oldSize);
    if (!(okAddress(m, p) && isInUse(p) && okNext(p, next) && prevInUse(next)))
        heapAbort();

    if (isMapped(p)) {
        // A mapping is never moved or remapped in place; it may keep slack.
        if (isSmall(nb))
            return nullptr;
        // nb counts 8 bytes of overhead but a mapping has 16, hence the extra word: a request of
        // 300,000 gives nb = 300,016 and needs a chunk of 300,024. A block with more than two
        // granularity units to spare is refused.
        if (oldSize >= nb + kWord && oldSize - nb <= (g_parameters.granularity << 1))
            return mem;
        return nullptr;
    }
    if (oldSize >= nb) {
        const u64 remainder = oldSize - nb;
        // Shrinking a chunk of 112 to a request of 72 gives nb = 80 and frees 32 bytes; a request
        // of 88 gives nb = 96, and the spare 16 stay in the block.
        if (remainder >= kMinChunkSize) {
            Chunk* rest = chunkPlus(p, nb);
            // Also sets the previous-in-use bit in rest's header, so disposeChunk does not look
            // for a free chunk in front of it.
            setInUse(p, nb);
            setInUse(rest, remainder);
            disposeChunk(m, rest, remainder);
        }
        return mem;
    }
    if (next == m.top) {
        // Equality fails too, since the top must keep some bytes; the victim below may be used up
        // entirely.
        if (oldSize + m.topSize <= nb)
            return nullptr;
        const u64 newTopSize = oldSize + m.topSize - nb;
        Chunk* newTop = chunkPlus(p, nb);
        setInUse(p, nb);
        newTop->head = newTopSize | kPrevInUse;
        m.top = newTop;
        m.topSize = newTopSize;
        return mem;
    }
    if (next == m.dv) {
        if (oldSize + m.dvSize < nb)
            return nullptr;
        const u64 remainder = oldSize + m.dvSize - nb;
        if (remainder >= kMinChunkSize) {
            Chunk* rest = chunkPlus(p, nb);
            Chunk* after = chunkPlus(rest, remainder);
            setInUse(p, nb);
            setSizeAndPrevInUseOfFreeChunk(rest, remainder);
            clearPrevInUse(after);
            m.dvSize = remainder;
            m.dv = rest;
        } else {
            setInUse(p, oldSize + m.dvSize);
            m.dvSize = 0;
            m.dv = nullptr;
        }
        return mem;
    }
    if (!chunkInUse(next)) {
        const u64 nextSize = chunkSize(next);
        if (oldSize + nextSize < nb)
            return nullptr;
        const u64 remainder = oldSize + nextSize - nb;
        // Must come before the new headers are written, as they can land on next's links: when nb
        // is oldSize + 16, rest's head word is next's bk.
        unlinkChunk(m, next, nextSize);
        if (remainder < kMinChunkSize) {
            setInUse(p, oldSize + nextSize);
        } else {
            Chunk* rest = chunkPlus(p, nb);
            setInUse(p, nb);
            setInUse(rest, remainder);
            disposeChunk(m, rest, remainder);
        }
        return mem;
    }
    return nullptr;
}

void* heapMemalign(Heap& m, u64 alignment, u64 request)
{
    if (alignment < kMinChunkSize)
        alignment = kMinChunkSize;
    // Rounding up beyond 2^63 would shift a to 0, and the loop below would not end.
    if (alignment > (u64(1) << 63))
        heapAbort();
    if (alignment & (alignment - 1)) {
        u64 a = kAlignment << 1;
        while (a < alignment)
            a <<= 1;
        alignment = a;
    }
    if (request >= kMaxRequest - alignment)
        heapAbort();
    const u64 nb = requestToSize(request);
    // Asks for enough to reach an aligned address with a whole chunk in front of it. Alignment 64
    // and a request of 100 give nb = 112 and ask for 200, which makes a chunk of 208 = 112 + 64 +
    // 32.
    u8* mem = static_cast<u8*>(heapMalloc(m, nb + alignment + kMinChunkSize - kChunkOverhead));
    if (!mem)
        return nullptr;
    Chunk* p = memToChunk(mem);
    if (reinterpret_cast<std::uintptr_t>(mem) & (alignment - 1)) {
        // First aligned spot that leaves a whole chunk in front of it.
        u8* aligned = reinterpret_cast<u8*>((reinterpret_cast<std::uintptr_t>(mem) + alignment - 1) & (0 - alignment));
        Chunk* spot = memToChunk(aligned);
        // The lead is freed as a chunk of its own and needs 32 bytes. If mem is 48 past a multiple
        // of 64, the first spot leaves 16, so the next one is taken and the lead is 80.
        if (bytes(spot) - bytes(p) < static_cast<std::ptrdiff_t>(kMinChunkSize))
            spot = chunkPlus(spot, alignment);
        const u64 leadSize = static_cast<u64>(bytes(spot) - bytes(p));
        const u64 newSize = chunkSize(p) - leadSize;
        if (isMapped(p)) {
            // A mapping has no bins to take the lead, so it stays in place. Adding it to prevFoot
            // makes spot reach back to the same address as p did, and the head without flags keeps
            // the chunk marked as mapped.
            spot->prevFoot = p->prevFoot + leadSize;
            spot->head = newSize;
        } else {
            setInUse(spot, newSize);
            // Marks spot's previous chunk as in use for the moment; disposeChunk clears that bit
            // again once the lead is free.
            setInUse(p, leadSize);
            disposeChunk(m, p, leadSize);
        }
        p = spot;
    }
    if (!isMapped(p)) {
        const u64 size = chunkSize(p);
        // Gives back the unused tail. In the example above, an already aligned block returns 208 -
        // 112 = 96 bytes, while with a lead of 80 the remaining 128 are kept whole.
        if (size > nb + kMinChunkSize) {
            const u64 remainder = size - nb;
            Chunk* rest = chunkPlus(p, nb);
            setInUse(p, nb);
            setInUse(rest, remainder);
            disposeChunk(m, rest, remainder);
        }
    }
    return chunkToMem(p);
}

u64 usableSize(const void* mem)
{
    if (!mem)
        return 0;
    const u64 head = ownHead(memToChunk(mem));
    // In use: its own in-use bit, or neither bit (a mapping of its own).
    if ((head & kInUseBits) == kPrevInUse)
        return 0;
    const bool mapped = (head & kInUseBits) == 0;
    // A chunk of 112 gives 104 bytes: data starts 16 in but runs over the next chunk's prevFoot,
    // which is unused while this chunk is live. A mapping does not count that word, so it loses
    // 16.
    return (head & ~kFlagBits) - (mapped ? kMappedChunkOverhead : kChunkOverhead);
}

} // namespace quern::memory::heap
