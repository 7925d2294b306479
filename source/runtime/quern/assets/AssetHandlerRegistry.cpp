/*
 * Owns the asset handlers, finds the one for a resource type and runs a whole load through it.
 * loadAsset takes the installed registry, picks a handler and builds a context; loadAssetWith
 * opens the depot entry, drives the handler's stages in order and returns the key of the first
 * resource, or 0 when there was none. A registry must be installed with setInstance before
 * loadAsset is called, as a missing one is fatal.
 */
#include "quern/assets/AssetHandlerRegistry.h"

#include "quern/assets/AssetDatabase.h"
#include "quern/assets/DefaultAssetLoaderContext.h"
#include "quern/assets/Depot.h"
#include "quern/assets/DepotSource.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/ErrorReporting.h"
#include "quern/strings/Format.h"

#include <atomic>
#include <cinttypes>
#include <cstring>

namespace quern::assets {
namespace {
std::atomic<AssetHandlerRegistry*> g_registry { nullptr };
} // namespace

AssetHandlerRegistry::AssetHandlerRegistry(memory::Allocator* allocator)
    : m_handlers(sizeof(AssetHandler*), alignof(AssetHandler*), allocator)
    , m_allocator(allocator ? allocator : memory::getDefaultAllocator())
{
    if (!m_allocator)
        QUERN_FATAL("AssetHandlerRegistry needs an allocator");
}

AssetHandlerRegistry::~AssetHandlerRegistry()
{
    destroyHandlers();
    m_handlers.release();
    AssetHandlerRegistry* self = this;
    // Uninstalls this registry only if it is still the installed one, so destroying an old
    // registry leaves its replacement in place. The local copy is needed because a failed exchange
    // overwrites its first argument.
    g_registry.compare_exchange_strong(self, nullptr);
}

void AssetHandlerRegistry::destroyHandlers()
{
    for (u64 i = 0; i < m_handlers.count(); ++i) {
        AssetHandler* handler = at(i);
        // Handlers are built in memory from allocateHandler, so the destructor runs by hand and
        // the memory returns to the same allocator. A handler passed to add must therefore come
        // from there.
        handler->~AssetHandler();
        m_allocator->free(handler);
    }
    m_handlers.clear();
}

void* AssetHandlerRegistry::allocateHandler(u64 size, u64 alignment)
{
    void* memory = m_allocator->allocate(size, alignment);
    if (!memory)
        QUERN_OUT_OF_MEMORY();
    return memory;
}

void AssetHandlerRegistry::add(AssetHandler* handler)
{
    if (!handler)
        QUERN_FATAL("AssetHandlerRegistry::add of a null handler");
    m_handlers.append(handler);
}

AssetHandler* AssetHandlerRegistry::findHandler(u64 typeId) const
{
    for (u64 i = 0; i < m_handlers.count(); ++i) {
        // Zeroed for each handler, so fields that describe leaves unset read as 0 or null. The
        // first match in order of adding wins.
        AssetHandlerInfo info {};
        at(i)->describe(info);
        if (info.typeId == typeId && info.format && std::strcmp(info.format, kNativeAssetFormat) == 0)
            return at(i);
    }
    return nullptr;
}

AssetHandlerRegistry* AssetHandlerRegistry::instance() { return g_registry.load(std::memory_order_acquire); }

void AssetHandlerRegistry::setInstance(AssetHandlerRegistry* registry)
{
    // Release here pairs with acquire in instance(): a thread that sees the pointer also sees the
    // handlers added before it was installed.
    g_registry.store(registry, std::memory_order_release);
}

u64 loadAsset(u64 assetId, u64 typeId, Depot& depot, ResourceCache& cache)
{
    AssetHandlerRegistry* registry = AssetHandlerRegistry::instance();
    if (!registry)
        QUERN_FATAL("No asset handler registry installed");
    AssetHandler* found = registry->findHandler(typeId);
    if (!found) {
        const auto message
            = strings::format<128>("No asset handler for type %s (0x%016" PRIx64 ")", resourceTypeName(typeId), typeId);
        QUERN_FATAL(message.c_str());
    }
    DefaultAssetLoaderContext context(assetId, depot, cache);
    return loadAssetWith(*found, context);
}

u64 loadAssetWith(AssetHandler& handler, DefaultAssetLoaderContext& context)
{
    AssetHandlerInfo info {};
    handler.describe(info);
    const bool keepOpen = info.keepOpen;

    Depot& depot = context.depot();
    const auto description = describeAsset(context.assetId());
    debug::FatalContext reading(description.c_str());
    const u32 entry = depot.open(context.assetId());
    depot.seek(entry, 0);
    {
        // The inner scope ends the source before its depot entry is closed below.
        DepotSource source(depot, entry, false);
        context.allocateScratch(handler);
        handler.prepare(source, context);
        handler.preload(context);
        handler.load(source, context);
        handler.finalize(context);
        handler.link(context);
        context.freeScratch();
    }
    if (!keepOpen)
        depot.close(entry);

    // The key is copied out before the context lets go of the resource.
    const u64 key = context.hasFirstResource() ? context.firstResource().key : 0;
    context.releaseFirstResource();
    return key;
}

} // namespace quern::assets
