/*
 * Keeps the passes in order and replays their recorded commands each frame. The compiled flag
 * links the parts: adding or clearing passes, a closing display or a switch to another one resets
 * it, and renderFrame then records and compiles before it executes.
 */
#include "quern/render/PassList.h"

#include "quern/parameter/ParameterRegistry.h"
#include "quern/render/RenderPass.h"
#include "quern/strings/PackedName.h"

namespace quern::render {

PassList::~PassList()
{
    if (m_display)
        m_display->removeListener(this);
    clearPasses();
    m_commandList.reset();
}

void PassList::addPass(RenderPass* pass)
{
    if (!pass)
        return;
    pass->setOwner(this);
    // Copy first: the reference may be one of the list's own.
    Ref held(pass);
    m_passes.push_back(std::move(held));
    compiled = 0;
}

void PassList::clearPasses()
{
    // Passes can outlive the list through other references, so their owner pointer is cleared
    // before the list lets go.
    for (const Ref& held : m_passes)
        held.get<RenderPass>()->setOwner(nullptr);
    m_passes.clear();
    compiled = 0;
}

void PassList::enableStatistics()
{
    ParameterRegistry& registry = ParameterRegistry::instance();
    const u64 group = packName("renderer");
    registry.getParameter(group, packName("visibleNodes"));
    registry.getParameter(group, packName("triangles"));
    registry.getParameter(group, packName("vertices"));
    statistics = 1;
}

void PassList::onDisplayEvent(const graphics::DisplayEvent& event)
{
    if (event.type == graphics::DisplayEvent::Closing)
        compiled = 0;
}

bool PassList::renderFrame(graphics::Display& display)
{
    if (m_display != &display) {
        // The list listens to one display at a time, so it leaves the old one before it joins the
        // new.
        if (m_display)
            m_display->removeListener(this);
        display.addListener(this);
        m_display = &display;
        compiled = 0;
    }
    if (!compiled) {
        m_commandList.recordPasses(*this);
        m_commandList.compile(display);
        compiled = 1;
    }
    return m_commandList.execute(display);
}

} // namespace quern::render
