/*
 * Keeps a buffer's device object in step with the display. Each DisplayBuffer owns one listener,
 * made in its constructors and deleted in its destructor, and registerWithDisplay hands that
 * listener to the current display. Events come back through onDisplayEvent, which calls the
 * buffer's create, release or discard. The listener's owner field records whether it is
 * registered, and recreate carries the need for a new object from a closing to the next opening.
 */
#include "quern/graphics/DisplayBuffer.h"

#include <algorithm>

namespace quern::graphics {

DisplayBufferListener::DisplayBufferListener(DisplayBuffer* buffer)
    : changeListeners(sizeof(BufferChangeListener*), alignof(BufferChangeListener*))
    , m_buffer(buffer)
{
}

DisplayBufferListener::~DisplayBufferListener() = default;

void DisplayBufferListener::onDisplayEvent(const DisplayEvent& event)
{
    switch (event.type) {
    case DisplayEvent::Opened:
        if (recreate) {
            m_buffer->createDeviceObject();
            recreate = 0;
        }
        break;
    case DisplayEvent::Closing:
        if (!m_buffer->hasDeviceObject())
            break;
        // Only the first byte of a carries the flag.
        if (static_cast<u8>(event.a & 0xff) != 0) {
            // recreate is not set on this path, so this closing asks for no new object at the next
            // opening.
            m_buffer->discard();
        } else {
            m_buffer->releaseDeviceObject();
            recreate = 1;
        }
        break;
    default:
        break;
    }
}

DisplayBuffer::DisplayBuffer(DisplayBufferKind kind, u32 usage, u64 elementSize, Attachment attachment)
    : m_listener(new DisplayBufferListener(this))
    , m_kind(kind)
    , m_usage(usage)
    , m_attachment(attachment)
{
    storeElementSize(elementSize);
    registerWithDisplay();
}

// The copy needs a listener of its own: each destructor deletes the one it holds, and events must
// reach the right buffer.
DisplayBuffer::DisplayBuffer(const DisplayBuffer& other)
    : containers::ElementBuffer(other)
    , m_listener(new DisplayBufferListener(this))
    , m_kind(other.m_kind)
    , m_usage(other.m_usage)
    , m_attachment(other.m_attachment)
{
    registerWithDisplay();
}

DisplayBuffer::~DisplayBuffer()
{
    // A registered listener belongs to the current display: a display that
    // goes away detaches its listeners first.
    if (m_listener->owner)
        if (Display* display = Display::current())
            display->removeListener(m_listener);
    delete m_listener;
}

void DisplayBuffer::createDeviceObject()
{
    m_hasDeviceObject = 1;
    registerWithDisplay();
}

void DisplayBuffer::releaseDeviceObject()
{
    m_hasDeviceObject = 0;
    registerWithDisplay();
}

void DisplayBuffer::registerWithDisplay()
{
    // Creating and releasing both end up here, so the owner test keeps the listener from being
    // added twice. With no current display owner stays null, and a later create or release tries
    // again.
    if (m_listener->owner || m_attachment == Attachment::Detached)
        return;
    if (Display* display = Display::current()) {
        display->addListener(m_listener);
        m_listener->owner = this;
    }
}

void DisplayBuffer::addListener(BufferChangeListener* listener) { m_listener->changeListeners.append(listener); }

void DisplayBuffer::removeListener(BufferChangeListener* listener)
{
    containers::Array& list = m_listener->changeListeners;
    BufferChangeListener** entries = list.dataAs<BufferChangeListener*>();
    // Removing A from A B A C moves B C to the front, and kept - entries is 2, the length that
    // remains.
    BufferChangeListener** kept = std::remove(entries, entries + list.count(), listener);
    list.expand(static_cast<u64>(kept - entries));
}

void DisplayBuffer::notifyListeners()
{
    containers::Array& list = m_listener->changeListeners;
    for (u64 i = 0; i < list.count(); ++i)
        list.at<BufferChangeListener*>(i)->bufferChanged(this);
}

} // namespace quern::graphics
