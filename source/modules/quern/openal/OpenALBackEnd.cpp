/*
 * Opens one OpenAL device with a current context and hands out output channels whose sample data
 * sits in reference-counted buffers. createOutputChannel takes a buffer through acquireBuffer and
 * releaseOutputChannel gives it back through releaseBuffer, so a buffer stays listed only while a
 * channel holds it. The mixer pass enters at update, which refills streaming buffers and stops
 * channels whose source has run out. Effect and reverb slots collect in two arrays until close.
 * The memory figure and the logging flag are shared by the whole process.
 */
#include "quern/openal/OpenALBackEnd.h"

#include "quern/audio/AudioBackEndRegistry.h"
#include "quern/audio/SampleStream.h"
#include "quern/debug/Log.h"
#include "quern/memory/DefaultAllocator.h"
#include "quern/openal/OpenALBuffer.h"
#include "quern/openal/OpenALEFX.h"
#include "quern/openal/OpenALEffect.h"
#include "quern/openal/OpenALError.h"
#include "quern/openal/OpenALOutputChannel.h"
#include "quern/openal/OpenALReverbSlot.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <deque>
#include <new>
#include <string>
#include <vector>

namespace quern::openal {
namespace {

bool g_stringsLogged = false;
// The mark in bytes that reportBufferMemory compares with; it rises with a report and falls only
// through forgetReportedMemory.
u64 g_reportedMemory = 0;

// A null name makes alcOpenDevice pick the system's default device, which is what createDefault
// relies on.
ALCdevice* openSystemDevice(const char* name) { return alcOpenDevice(name); }

// Names the enumeration reported, kept for the registry and the back ends:
// OpenAL may rebuild its list at any later query.
const char* keepDeviceName(const char* name)
{
    // A deque leaves its elements in place when it grows at the end, so pointers returned earlier
    // stay valid. A growing vector would move the strings, and with them the text of short ones.
    static std::deque<std::string> names;
    names.emplace_back(name);
    return names.back().c_str();
}

const char* deviceFailureText()
{
    const ALenum error = alGetError();
    if (const ALchar* text = alGetString(error))
        return text;
    return openALErrorText(error);
}

const char* contextFailureText(ALCdevice* device)
{
    // Reading the error clears it, so the code is kept for both lookups; the second alcGetError
    // below reports on alcGetString alone.
    const ALCenum error = alcGetError(device);
    if (const ALCchar* text = alcGetString(device, error))
        return text;
    if (alcGetError(device) == ALC_INVALID_VALUE)
        return "invalid error code";
    return openALErrorText(error);
}

// Finds the mono source count in the device's attributes, a flat run of key and value pairs; 0
// when the list is empty or lacks the key.
i32 readMonoSources(ALCdevice* device)
{
    alGetError();
    ALCint size = 0;
    alcGetIntegerv(device, ALC_ATTRIBUTES_SIZE, 1, &size);
    if (size <= 0)
        return 0;
    std::vector<ALCint> attributes(static_cast<size_t>(size), 0);
    alcGetIntegerv(device, ALC_ALL_ATTRIBUTES, size, attributes.data());
    // The bound keeps the value inside the list: with size 5 the pairs at 0 and 2 are read, and
    // the lone closing element at 4 is passed over.
    for (ALCint i = 0; i + 1 < size; i += 2) {
        if (attributes[i] == ALC_MONO_SOURCES)
            return attributes[i + 1];
    }
    return 0;
}

// The object is built in the caller's allocator, so it has to be destroyed and freed through that
// allocator, not with delete.
audio::AudioBackEnd* makeBackEnd(const char* deviceName, memory::Allocator& allocator)
{
    void* memory = allocator.allocate(sizeof(OpenALBackEnd), 8);
    return memory ? new (memory) OpenALBackEnd(deviceName, OpenALDeviceAccess {}) : nullptr;
}

} // namespace

// The name is kept as a pointer, so its text must outlive the back end; keepDeviceName ensures
// that for enumerated devices. No device is touched before open.
OpenALBackEnd::OpenALBackEnd(const char* deviceName, const OpenALDeviceAccess& access)
    : m_effectSlots(sizeof(OpenALEffectSlot*), 8)
    , m_reverbSlots(sizeof(OpenALReverbSlot*), 8)
    , m_deviceName(deviceName)
    , m_buffers(sizeof(OpenALBuffer*), 8)
    , m_access(access)
{
    if (!m_access.openDevice)
        m_access.openDevice = &openSystemDevice;
}

// Closes nothing by itself: slots, context and device are given up in close, which has to run
// first.
OpenALBackEnd::~OpenALBackEnd() = default;

// The name is ignored: it is the registry's label for this entry, not a device.
audio::AudioBackEnd* OpenALBackEnd::createDefault(const char*, memory::Allocator& allocator)
{
    return makeBackEnd(nullptr, allocator);
}

audio::AudioBackEnd* OpenALBackEnd::createNamed(const char* name, memory::Allocator& allocator)
{
    return makeBackEnd(name, allocator);
}

u64 OpenALBackEnd::lastReportedMemory() { return g_reportedMemory; }

// With the mark at 0 the test for more than twice the mark passes for the first total above zero.
void OpenALBackEnd::forgetReportedMemory() { g_reportedMemory = 0; }

audio::BackEndResult OpenALBackEnd::open()
{
    ALCdevice* device = m_access.openDevice(m_deviceName);
    if (!device)
        return { 1, deviceFailureText() };
    ALCcontext* context = alcCreateContext(device, m_access.contextAttributes);
    if (!context) {
        // Read before the device is closed, since the error belongs to the device.
        const char* text = contextFailureText(device);
        // The device is of no use without a context; leaving it open would leak it.
        alcCloseDevice(device);
        return { 1, text };
    }
    // The al calls below, the EFX lookup included, work on the current context, so this comes
    // before them.
    alcMakeContextCurrent(context);
    if (!g_stringsLogged) {
        g_stringsLogged = true;
        QUERN_LOG(3) << "Vendor: " << alGetString(AL_VENDOR) << std::endl;
        QUERN_LOG(3) << "Renderer: " << alGetString(AL_RENDERER) << std::endl;
        QUERN_LOG(3) << "Version: " << alGetString(AL_VERSION) << std::endl;
    }
    m_maxSources = readMonoSources(device);
    QUERN_LOG(3) << "Max. sources: " << m_maxSources << std::endl;
    // Turns off OpenAL's own distance attenuation: a source's distance no longer changes its gain.
    alDistanceModel(AL_NONE);
    loadEFX();
    QUERN_LOG(3) << "EAX " << (hasEFX() ? "" : "un") << "supported" << std::endl;
    QUERN_AL_CHECK("quern::openal::OpenALBackEnd::open");
    // Set only once everything above has run, so close after a failed first open finds no context
    // to destroy.
    m_context = context;
    m_opened = true;
    return {};
}

void OpenALBackEnd::close()
{
    // Slots go while the context is still current, because deleting their OpenAL names needs it.
    for (u64 i = 0; i < m_effectSlots.count(); ++i)
        OpenALEffectSlot::destroy(m_effectSlots.at<OpenALEffectSlot*>(i));
    m_effectSlots.release();
    // After the slots: destroying a slot still reaches the reverb effects listed on it.
    for (u64 i = 0; i < m_reverbSlots.count(); ++i)
        delete m_reverbSlots.at<OpenALReverbSlot*>(i);
    m_reverbSlots.release();
    if (m_context) {
        // The device is asked for while the context still exists. The context must not be current
        // when destroyed, and the device can close only after its context is gone.
        ALCdevice* device = alcGetContextsDevice(m_context);
        alcMakeContextCurrent(nullptr);
        alcDestroyContext(m_context);
        m_context = nullptr;
        alcCloseDevice(device);
    }
    m_opened = false;
}

void OpenALBackEnd::setListenerPosition(const math::Vector3& position)
{
    const ALfloat values[3] = { position.x, position.y, position.z };
    alListenerfv(AL_POSITION, values);
}

void OpenALBackEnd::setListenerOrientation(const math::Vector3& direction)
{
    // The first three values are the viewing direction, the last three the up vector, fixed to +Y.
    // The direction must not be parallel to Y, or the two define no orientation.
    const ALfloat values[6] = { direction.x, direction.y, direction.z, 0.0f, 1.0f, 0.0f };
    alListenerfv(AL_ORIENTATION, values);
}

void OpenALBackEnd::setListenerVelocity(const math::Vector3& velocity)
{
    const ALfloat values[3] = { velocity.x, velocity.y, velocity.z };
    alListenerfv(AL_VELOCITY, values);
}

// Channels on the same static stream share one buffer, found by the stream's address, and each
// adds a reference. A streaming buffer is not shared, because its queue follows the playback of a
// single source.
OpenALBuffer* OpenALBackEnd::acquireBuffer(audio::SampleStream* stream)
{
    for (u64 i = 0; i < m_buffers.count(); ++i) {
        OpenALBuffer* buffer = m_buffers.at<OpenALBuffer*>(i);
        if (!buffer->isStreaming() && buffer->stream() == stream) {
            buffer->addReference();
            return buffer;
        }
    }
    OpenALBuffer* buffer = new (std::nothrow) OpenALBuffer(stream);
    if (buffer)
        m_buffers.append(buffer);
    return buffer;
}

void OpenALBackEnd::releaseBuffer(OpenALBuffer* buffer)
{
    if (!buffer->dropReference())
        return;
    // Taken off the list before it is deleted, so the memory report that follows a channel's
    // release does not touch a freed buffer.
    m_buffers.removeValue(buffer);
    buffer->close();
    delete buffer;
}

audio::OutputChannel* OpenALBackEnd::createOutputChannel(audio::SampleStream* stream)
{
    OpenALBuffer* buffer = acquireBuffer(stream);
    if (!buffer)
        return nullptr;
    auto* channel = new (std::nothrow) OpenALOutputChannel(stream, buffer);
    if (!channel) {
        // Gives back the reference just taken, so a failed creation leaves no buffer behind.
        releaseBuffer(buffer);
        return nullptr;
    }
    ++m_openChannels;
    return channel;
}

void OpenALBackEnd::releaseOutputChannel(audio::OutputChannel* channel)
{
    if (!channel)
        return;
    auto* openal = static_cast<OpenALOutputChannel*>(channel);
    openal->stop();
    openal->setEffectSlot(nullptr);
    // Fetched before the channel is deleted and released after it, so the channel at no time
    // points at a freed buffer.
    OpenALBuffer* buffer = openal->buffer();
    delete openal;
    releaseBuffer(buffer);
    --m_openChannels;
    reportBufferMemory();
}

void OpenALBackEnd::reportBufferMemory()
{
    u64 total = 0;
    for (u64 i = 0; i < m_buffers.count(); ++i) {
        const OpenALBuffer* buffer = m_buffers.at<OpenALBuffer*>(i);
        // The free list only names buffers of the main list: each counts once.
        for (u64 k = 0; k < buffer->bufferCount(); ++k) {
            ALint size = 0;
            if (buffer->bufferId(k) != 0) {
                alGetBufferi(buffer->bufferId(k), AL_SIZE, &size);
                total += static_cast<u64>(size > 0 ? size : 0);
            }
        }
    }
    // Reports only growth past double the mark: after a report of 100 kB, a total of 200 kB stays
    // silent, while 201 kB is logged and becomes the new mark.
    if (total > 2 * g_reportedMemory) {
        QUERN_LOG(3) << m_openChannels << " open, " << total / 1024 << "kb memory in use" << std::endl;
        g_reportedMemory = total;
    }
}

void OpenALBackEnd::update(audio::OutputChannel* const* channels, u64 count)
{
    for (u64 i = 0; i < count; ++i) {
        auto* channel = static_cast<OpenALOutputChannel*>(channels[i]);
        if (!channel->isPlaying() || channel->isPaused() || channel->source() == 0)
            continue;
        const ALuint source = channel->source();
        OpenALBuffer* buffer = channel->buffer();
        ALint state = 0;
        alGetSourcei(source, AL_SOURCE_STATE, &state);
        if (state != AL_STOPPED) {
            // For a static buffer this returns at once; for a streaming one it takes back played
            // buffers and queues them refilled.
            buffer->update(source, channel->stream(), channel->isLooping());
        } else if (buffer->isStreaming()) {
            // A stopped stream has finished every queued buffer. When the refill
            // finds more data the source ran dry early: play on. When the
            // stream has nothing left, it simply ended.
            if (buffer->update(source, channel->stream(), channel->isLooping()) > 0) {
                QUERN_LOG(2) << "Buffer underrun detected!" << std::endl;
                alSourcePlay(source);
            } else {
                channel->stop();
            }
            QUERN_AL_CHECK("quern::openal::OpenALOutputChannel::update");
        } else {
            // A static buffer holds the whole sound, so a stopped source has played it to the end.
            channel->stop();
        }
    }
}

OpenALEffectSlot* OpenALBackEnd::createEffectSlot()
{
    OpenALEffectSlot* slot = OpenALEffectSlot::generate();
    if (slot)
        m_effectSlots.append(slot);
    return slot;
}

audio::ReverbSlot* OpenALBackEnd::createReverbSlot()
{
    OpenALEffectSlot* slot = createEffectSlot();
    if (!slot)
        return nullptr;
    // The wrapper only borrows the slot, which m_effectSlots owns; plain new matches the delete in
    // close.
    auto* reverb = new OpenALReverbSlot(slot);
    m_reverbSlots.append(reverb);
    return reverb;
}

void registerBackEnds(audio::AudioBackEndRegistry& registry)
{
    registry.add("OpenAL", &OpenALBackEnd::createDefault);
    if (alcIsExtensionPresent(nullptr, "ALC_ENUMERATION_EXT") != ALC_TRUE)
        return;
    const ALCchar* list = alcGetString(nullptr, ALC_DEVICE_SPECIFIER);
    // The list is a run of zero-terminated names closed by an empty one. For "A", "B" and the
    // empty name, the step is 2 characters each time, and the loop ends at the third.
    for (const ALCchar* name = list; name && *name; name += std::char_traits<char>::length(name) + 1)
        registry.add(keepDeviceName(name), &OpenALBackEnd::createNamed);
}

void registerBackEnds() { registerBackEnds(audio::AudioBackEndRegistry::instance()); }

} // namespace quern::openal
