/*
 * Checks how vertex and index buffers choose between a GL buffer object and system memory, how
 * their bytes are counted and logged, and which GL calls their locks and draws make. The fixture
 * creates buffers through the device and holds them, while the storage is chosen later, when the
 * device object is made. Tests that look at calls or fake a failure swap the GL entry points under
 * a GLCallRecorder.
 */
#include "OpenGLDisplayFixture.h"

#include "runtime/quern/opengl/GLCallRecorder.h"
#include "support/LogCapture.h"

#include "quern/graphics/DisplayBuffer.h"
#include "quern/opengl/OpenGLBuffers.h"

#include <algorithm>
#include <memory>

namespace quern::opengl::testing {
namespace {

constexpr u32 kStaticDraw = graphics::BufferUsage::Static | graphics::BufferUsage::Draw;
constexpr u32 kDynamicDraw = graphics::BufferUsage::Dynamic | graphics::BufferUsage::Draw;
constexpr u64 kMegabyte = 1u << 20;

class OpenGLBuffersTest : public OpenGLDisplayTest {
protected:
    void SetUp() override
    {
        OpenGLDisplayTest::SetUp();
        // The byte total is static and would carry over from one test to the next, upsetting the
        // exact sums and log lines expected below.
        OpenGLDisplayBuffer::resetStatistics();
    }
    // The returned pointer is borrowed: held keeps the buffer alive until it is cleared or the
    // fixture ends. No device object is made here, so a test can still change switches or entry
    // points first.
    OpenGLVertexBuffer* vertices(u64 bytes, u32 usage = kStaticDraw)
    {
        auto* buffer = static_cast<OpenGLVertexBuffer*>(device().createVertexBuffer(usage));
        held.emplace_back(buffer);
        buffer->setSize(bytes);
        return buffer;
    }
    OpenGLIndexBuffer* indices(u64 count)
    {
        auto* buffer = static_cast<OpenGLIndexBuffer*>(device().createIndexBuffer(kStaticDraw));
        held.emplace_back(buffer);
        // Indices are two bytes wide, so six of them take 12 bytes.
        buffer->setElementSize(2);
        buffer->setSize(count * 2);
        return buffer;
    }
    std::vector<Ref> held;
};

TEST_F(OpenGLBuffersTest, BufferObjectBytesAreReportedInTenMegabyteSteps)
{
    quern::testing::LogCapture log(3);
    OpenGLVertexBuffer* first = vertices(kMegabyte);
    first->createDeviceObject();
    EXPECT_EQ(first->device().storageMode(), OpenGLDisplayBuffer::BufferObject);
    EXPECT_NE(first->device().vboName(), 0u);
    EXPECT_NE(first->device().vaoName(), 0u);
    EXPECT_FALSE(log.contains("VBO memory"));
    // 1 + 12 = 13 MB is the first report. The next 8 MB give 21, only 8 above it, so nothing is
    // logged although 20 was passed. Another 3 give 24, which is 11 above and is logged: steps
    // count from the last report, not from multiples of ten.
    vertices(12 * kMegabyte)->createDeviceObject();
    EXPECT_TRUE(log.contains("13MB VBO memory allocated overall"));
    vertices(8 * kMegabyte)->createDeviceObject();
    EXPECT_EQ(log.count("MB VBO memory allocated overall"), 1u);
    vertices(3 * kMegabyte)->createDeviceObject();
    EXPECT_TRUE(log.contains("24MB VBO memory allocated overall"));
    EXPECT_EQ(OpenGLDisplayBuffer::totalBytes(), 24 * kMegabyte);
    held.clear();
    EXPECT_TRUE(log.contains("All VBO memory freed"));
    EXPECT_EQ(OpenGLDisplayBuffer::totalBytes(), 0u);
}

TEST_F(OpenGLBuffersTest, ARefusedBufferObjectFallsBackToSystemMemory)
{
    quern::testing::LogCapture warnings(2);
    GLCallRecorder recorder;
    recorder.save(glGetBufferParameteriv);
    // Answers every size query with zero bytes, so the storage just asked for looks refused.
    glGetBufferParameteriv = [](GLenum, GLenum, GLint* value) { *value = 0; };
    OpenGLVertexBuffer* buffer = vertices(1536);
    buffer->createDeviceObject();
    // 1536 / 1024 = 1.5, hence the K form; the 100 bytes further down are printed in plain bytes.
    EXPECT_TRUE(warnings.contains("Failed to allocate 1.5K VBO memory, switching to system memory!"));
    EXPECT_TRUE(warnings.contains("Vertex buffer allocation failed, reverting to system memory"));
    EXPECT_EQ(buffer->device().storageMode(), OpenGLDisplayBuffer::SystemMemory);
    // In system memory the base is the address of the client data itself, not an offset.
    EXPECT_EQ(buffer->device().base(), reinterpret_cast<uintptr_t>(buffer->data()));
    vertices(100)->createDeviceObject();
    // The second refusal logs its own size again, but the general warning stays at one.
    EXPECT_EQ(warnings.count("Vertex buffer allocation failed"), 1u);
    EXPECT_TRUE(warnings.contains("Failed to allocate 100B VBO memory"));
}

TEST_F(OpenGLBuffersTest, SwitchedOffBufferObjectsGiveSystemMemory)
{
    device().mutableCaps().vertexBuffersDisabled = 1;
    OpenGLVertexBuffer* buffer = vertices(64);
    buffer->createDeviceObject();
    // The switch counts when the device object is made. Turning it off again does not move the
    // buffer out of system memory.
    device().mutableCaps().vertexBuffersDisabled = 0;
    EXPECT_EQ(buffer->device().storageMode(), OpenGLDisplayBuffer::SystemMemory);
    EXPECT_EQ(buffer->device().vboName(), 0u);
}

TEST_F(OpenGLBuffersTest, OnlyWriteLocksRespecifyTheWholeBufferObject)
{
    OpenGLVertexBuffer* buffer = vertices(4096, kDynamicDraw);
    buffer->setElementSize(16);
    buffer->createDeviceObject();
    // Recording starts after createDeviceObject, so the first allocation is not among the calls.
    GLCallRecorder recorder;
    QUERN_RECORD_GL(recorder, glBufferData);
    buffer->lock(containers::BufferBase::Lock::Read, 0, 1);
    buffer->unlock();
    EXPECT_TRUE(recorder.calls().empty());
    buffer->lock(containers::BufferBase::Lock::Write, 10, 1);
    buffer->unlock();
    ASSERT_EQ(recorder.calls().size(), 1u);
    // The lock asks for a small range, yet the call carries the full byte size. The null pointer
    // gives the object fresh storage without uploading anything.
    EXPECT_EQ(recorder.calls()[0],
        glCall("glBufferData", GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(buffer->byteSize()),
            static_cast<const void*>(nullptr), GL_DYNAMIC_DRAW));
}

TEST_F(OpenGLBuffersTest, IndexedDrawsUseOffsetsIntoTheBufferObjectOrClientPointers)
{
    OpenGLVertexBuffer* buffer = vertices(36);
    OpenGLIndexBuffer* list = indices(6);
    OpenGLIndexBuffer* empty = indices(0);
    empty->setPrimitiveType(graphics::PrimitiveType::LineStrip);
    GLCallRecorder recorder;
    QUERN_RECORD_GL(recorder, glDrawArrays);
    recorder.save(glDrawElements);
    // The last argument is an offset for a buffer object and an address for client memory; as an
    // integer it can be compared in both cases.
    glDrawElements = [](GLenum mode, GLsizei count, GLenum type, const void* offset) {
        recordGLCall("glDrawElements", mode, count, type, reinterpret_cast<uintptr_t>(offset));
    };
    // Starting at index 2 with two-byte indices gives offset 2 x 2 = 4. No device object was made
    // beforehand, so draw has to see to that itself.
    buffer->draw(list, 2, 3);
    EXPECT_EQ(recorder.calls().back(), glCall("glDrawElements", GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, uintptr_t { 4 }));
    // An empty index buffer draws the vertices in its own primitive type.
    buffer->draw(empty, 1, 2);
    EXPECT_EQ(recorder.calls().back(), glCall("glDrawArrays", GL_LINE_STRIP, 1, 2));
    buffer->draw(nullptr, 0, 3);
    EXPECT_EQ(recorder.calls().back(), glCall("glDrawArrays", GL_TRIANGLES, 0, 3));

    // The switch is on only while the client list is set up, which leaves the vertex buffer as it
    // was. The same start then gives the data address plus 4.
    device().mutableCaps().vertexBuffersDisabled = 1;
    OpenGLIndexBuffer* client = indices(6);
    client->createDeviceObject();
    device().mutableCaps().vertexBuffersDisabled = 0;
    buffer->draw(client, 2, 3);
    EXPECT_EQ(recorder.calls().back(),
        glCall("glDrawElements", GL_TRIANGLES, 3, GL_UNSIGNED_SHORT, reinterpret_cast<uintptr_t>(client->data()) + 4));
}

TEST_F(OpenGLBuffersTest, ACloneMakesItsOwnBufferObjects)
{
    OpenGLVertexBuffer* buffer = vertices(48);
    buffer->createDeviceObject();
    auto* clone = static_cast<OpenGLVertexBuffer*>(buffer->clone());
    held.emplace_back(clone);
    // A clone starts without GL names and merely requests a buffer object. Copied names would tie
    // two buffers to one GL object.
    EXPECT_EQ(clone->device().vboName(), 0u);
    EXPECT_EQ(clone->device().storageMode(), OpenGLDisplayBuffer::BufferObjectRequested);
    clone->createDeviceObject();
    EXPECT_NE(clone->device().vboName(), 0u);
    EXPECT_NE(clone->device().vboName(), buffer->device().vboName());
    EXPECT_NE(clone->device().vaoName(), buffer->device().vaoName());
}

using OpenGLBuffersDeathTest = OpenGLBuffersTest;

// EXPECT_DEATH runs its statement in a child process, so the test goes on afterwards and nothing
// done in there is kept.
TEST_F(OpenGLBuffersDeathTest, UnknownPrimitivesStridesAndUsagesAreFatal)
{
    OpenGLVertexBuffer* buffer = vertices(36);
    buffer->setPrimitiveType(static_cast<graphics::PrimitiveType>(20));
    EXPECT_DEATH(buffer->draw(nullptr, 0, 3), "Invalid enum value for type PrimitiveType");
    // A valid primitive again, so that the next death can come only from the stride. Three bytes
    // match none of GL's index types, which are one, two or four bytes wide.
    buffer->setPrimitiveType(graphics::PrimitiveType::TriangleList);
    OpenGLIndexBuffer* odd = indices(3);
    odd->setElementSize(3);
    EXPECT_DEATH(buffer->draw(odd, 0, 3), "Invalid index buffer stride");
    // Draw alone says neither Static nor Dynamic, and this is refused on creation, before any
    // draw.
    EXPECT_DEATH(device().createVertexBuffer(graphics::BufferUsage::Draw), "Unsupported vertex buffer usage");
}

} // namespace
} // namespace quern::opengl::testing
