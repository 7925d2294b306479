/*
 * Opens one back end from the registry and routes channel work to it. tryOpen walks the entries
 * and tryBackEnd makes and opens each candidate, destroying it again if its open fails; the first
 * success becomes m_backEnd. From then on a channel made here is owned by the back end and listed
 * by the device, and update hands the back end that list. close goes the other way: channels
 * first, then the back end, then its memory.
 */
#include "quern/audio/AudioDevice.h"

#include "quern/audio/AudioBackEnd.h"
#include "quern/audio/AudioBackEndRegistry.h"
#include "quern/audio/NullBackEnd.h"
#include "quern/debug/Log.h"
#include "quern/language/Exception.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/platform/ErrorReporting.h"

#include <cstdio>
#include <cstring>

namespace quern::audio {
namespace {

constexpr const char* kNoBackEnd = "No audio back end found";
constexpr const char* kUnknownName = "Unknown back-end name";

memory::Allocator& backEndAllocator()
{
    memory::Allocator* allocator = memory::getDefaultAllocator();
    if (!allocator)
        QUERN_FATAL("Audio back end made before the default allocator exists");
    return *allocator;
}

// The back end sits in allocator memory, so its destructor is run by hand and the memory goes back
// separately; the allocator must be the one its factory was given.
void destroyBackEnd(AudioBackEnd* backEnd, memory::Allocator& allocator)
{
    backEnd->~AudioBackEnd();
    allocator.free(backEnd);
}

} // namespace

AudioDevice::AudioDevice(AudioBackEndRegistry& registry)
    : m_registry(registry)
{
}

AudioDevice::~AudioDevice()
{
    if (m_backEnd)
        close();
}

AudioDevice& AudioDevice::instance()
{
    static AudioDevice device(AudioBackEndRegistry::instance());
    return device;
}

void AudioDevice::registerNullBackEnd(AudioBackEndRegistry& registry)
{
    registry.add(kNullBackEndName, &NullBackEnd::create);
}

void AudioDevice::registerNullBackEnd() { registerNullBackEnd(AudioBackEndRegistry::instance()); }

AudioBackEnd* AudioDevice::tryBackEnd(const char* name, const char*& message, char (&text)[256])
{
    if (name[0] != '\0')
        QUERN_LOG(3) << "Using back end '" << name << "'" << std::endl;
    const AudioBackEndRegistry::Entry* entry = m_registry.find(name);
    memory::Allocator& allocator = backEndAllocator();
    AudioBackEnd* backEnd = entry ? entry->factory(name, allocator) : nullptr;
    // An unregistered name and a factory that returns null end alike, with kUnknownName.
    if (!backEnd) {
        message = kUnknownName;
        return nullptr;
    }
    const BackEndResult result = backEnd->open();
    if (result.code == 0) {
        // The device may close at process exit: it keeps the allocator it needs then.
        m_backEndAllocator = &allocator;
        return backEnd;
    }
    // The text may belong to the back end: keep a copy before it goes.
    std::snprintf(text, sizeof text, "%s", result.message ? result.message : "");
    message = text;
    destroyBackEnd(backEnd, allocator);
    return nullptr;
}

void AudioDevice::open()
{
    if (const char* failure = tryOpen())
        QUERN_RAISE(Exception, failure);
}

const char* AudioDevice::tryOpen()
{
    if (m_backEnd)
        return nullptr;
    // Stays the answer only when the registry is empty; otherwise each failure overwrites it, so
    // the last one is reported.
    const char* pending = kNoBackEnd;
    char text[256];
    for (i32 i = 0; i < m_registry.count(); ++i) {
        const char* message = nullptr;
        AudioBackEnd* backEnd = tryBackEnd(m_registry.entry(i).name, message, text);
        if (backEnd) {
            m_backEnd = backEnd;
            return nullptr;
        }
        QUERN_LOG(3) << message << std::endl;
        pending = message;
    }
    // pending may point into text, which dies with this call, so the caller gets a copy held by
    // the device.
    std::snprintf(m_failure, sizeof m_failure, "%s", pending);
    return m_failure;
}

void AudioDevice::close()
{
    if (!m_backEnd)
        return;
    QUERN_LOG(3) << "Closing back-end" << std::endl;
    // Channels go first, while the back end that must destroy them is still open.
    for (u64 i = 0; i < m_count; ++i)
        m_backEnd->releaseOutputChannel(m_channels[i]);
    m_count = 0;
    m_backEnd->close();
    destroyBackEnd(m_backEnd, *m_backEndAllocator);
    // A null back end makes a second close do nothing and lets tryOpen start again.
    m_backEnd = nullptr;
    QUERN_LOG(4) << "AudioDevice closed" << std::endl;
}

OutputChannel* AudioDevice::createOutputChannel(SampleStream* stream)
{
    // A full list would be written past its end: the back end is not even asked.
    if (!m_backEnd || m_count >= kMaxChannels)
        return nullptr;
    OutputChannel* channel = m_backEnd->createOutputChannel(stream);
    if (channel) {
        // update holds the same lock while the back end works on the list.
        debug::MutexLock lock(m_lock);
        m_channels[m_count++] = channel;
    }
    return channel;
}

void AudioDevice::releaseOutputChannel(OutputChannel* channel)
{
    u64 index = 0;
    while (index < m_count && m_channels[index] != channel)
        ++index;
    if (index == m_count)
        QUERN_FATAL("Released an output channel the audio device does not list");
    // Closes the gap: with 5 channels and index 1, the 3 pointers after it move down one place;
    // for the last channel 0 bytes move.
    std::memmove(&m_channels[index], &m_channels[index + 1], (m_count - index - 1) * sizeof m_channels[0]);
    --m_count;
    m_channels[m_count] = nullptr;
    m_backEnd->releaseOutputChannel(channel);
}

void AudioDevice::update()
{
    debug::MutexLock lock(m_lock);
    if (m_backEnd)
        m_backEnd->update(m_channels, m_count);
}

} // namespace quern::audio
