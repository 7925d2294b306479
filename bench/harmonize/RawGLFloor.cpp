/*
 * Draws one post-processed frame with direct GL calls. Construction compiles the programs, loads
 * two images and makes the targets; each frame then runs the passes in a fixed order, moving the
 * picture back and forth between m_scene and m_second while the half and quarter targets serve as
 * scratch space. A pass is begin, draw, end: begin selects the target, draw binds the inputs and
 * draws the quad, and end copies the window into the target's textures in copy mode. RawGLFloor
 * only forwards to Passes, which owns the GL objects, so the same context must be current for
 * construction, drawing and destruction.
 */
#include "RawGLFloor.h"

#include "GLRecording.h"

#include "quern/graphics/EmbeddedPrograms.h"
#include "quern/opengl/GLFunctions.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace quern::bench {
namespace {

using namespace quern::opengl;
using Mode = TargetMode;

// The playground's post-effect settings (levels/playground) and lens colour.
constexpr f32 kClearColour[4] = { 0.55f, 0.7f, 0.88f, 1.0f };
constexpr f32 kBloomThreshold = 0.8f, kBloomIntensity = 0.6f, kBloomSpread = 1.5f;
constexpr int kBloomIterations = 2;
constexpr f32 kVignetteIntensity = 0.35f, kVignetteBlur = 0.5f, kVignetteSpread = 1.0f, kAberration = 1.5f;
constexpr f32 kOverlayIntensity = 0.15f;


// A path that cannot be opened gives an empty string; nothing is reported here.
std::string readFile(const std::string& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A P3 image of the content, as RGB bytes.
std::vector<u8> readPpm(const std::string& path, i32& width, i32& height)
{
    std::ifstream in(path);
    std::string token;
    std::vector<int> numbers;
    while (in >> token) {
        // A token that starts with # opens a comment. The rest of its line is read into token only
        // to be dropped.
        if (token[0] == '#') {
            std::getline(in, token);
            continue;
        }
        if (token != "P3")
            numbers.push_back(std::atoi(token.c_str()));
    }
    width = numbers.size() > 2 ? numbers[0] : 0;
    height = numbers.size() > 2 ? numbers[1] : 0;
    std::vector<u8> rgb;
    // Samples start at index 3, after width, height and the maximum value. They are taken as they
    // are, without scaling by that maximum.
    for (size_t i = 3; i < numbers.size(); ++i)
        rgb.push_back(static_cast<u8>(numbers[i]));
    // The upload reads exactly width * height * 3 bytes, so a short file is padded with zeros and
    // a long one is cut. A 2 by 2 image always ends up with 12 bytes.
    rgb.resize(static_cast<size_t>(width * height * 3));
    return rgb;
}

// A shader that fails to compile ends the process after printing its log, so callers get a usable
// name and need no check.
GLuint compile(GLenum stage, const std::string& text)
{
    const GLuint shader = glCreateShader(stage);
    const char* source = text.c_str();
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        std::fprintf(stderr, "floor shader: %s\n", log);
        std::exit(1);
    }
    return shader;
}

// Copies by pointer and length. The string then supplies the terminating null that compile depends
// on, since it passes no lengths to glShaderSource.
std::string embedded(quern::graphics::EmbeddedProgram program)
{
    const quern::graphics::EmbeddedProgramSource& source = quern::graphics::glslProgramSource(program);
    return std::string(source.text, source.length);
}

} // namespace

// One program per material, a unit quad, and targets made once.
class RawGLFloor::Passes {
public:
    Passes(Mode mode, i32 windowWidth, i32 windowHeight, const GLRecording* scene)
        : m_mode(mode)
        , m_sceneCalls(scene)
        , m_windowWidth(windowWidth)
        , m_windowHeight(windowHeight)
    {
        using P = quern::graphics::EmbeddedProgram;
        // The member initialisers have already run here, which matters because target() reads
        // m_mode to decide whether to make a frame buffer.
        const std::string shaders = std::string(QUERN_CONTENT_DIR) + "/shaders/";
        const std::string unlit = embedded(P::UnlitVertex);
        m_blit = program(unlit, embedded(P::BlitFragment));
        m_downsample = program(embedded(P::BlitDownsampleVertex), embedded(P::BlitDownsampleFragment));
        m_brightness = program(unlit, embedded(P::BrightnessFragment));
        m_fxaa = program(unlit, readFile(shaders + "fxaa_p.glsl"));
        m_bright = program(unlit, readFile(shaders + "bloom_bright_p.glsl"));
        m_blur = program(unlit, readFile(shaders + "blur_p.glsl"));
        m_combine = program(unlit, readFile(shaders + "bloom_combine_p.glsl"));
        m_vignette = program(unlit, readFile(shaders + "vignette_p.glsl"));
        m_aberration = program(unlit, readFile(shaders + "aberration_p.glsl"));
        m_overlay = program(unlit, readFile(shaders + "overlay_p.glsl"));
        m_mask = contentTexture("vignette.ppm");
        m_overlayImage = contentTexture("overlay.ppm");

        // Corners are in triangle-strip order: bottom left, bottom right, top left, top right.
        // Each row holds a position, three floats that no attribute reads, and a texture
        // coordinate.
        const f32 quad[4][8] = {
            { -1, -1, 0, 0, 0, -1, 0, 0 },
            { 1, -1, 0, 0, 0, -1, 1, 0 },
            { -1, 1, 0, 0, 0, -1, 0, 1 },
            { 1, 1, 0, 0, 0, -1, 1, 1 },
        };
        glGenVertexArrays(1, &m_vertexArray);
        glBindVertexArray(m_vertexArray);
        glGenBuffers(1, &m_quad);
        glBindBuffer(GL_ARRAY_BUFFER, m_quad);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 32, nullptr);
        glEnableVertexAttribArray(1);
        // The texture coordinate starts at float 6 of 8, so at byte 24 of a 32-byte vertex.
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 32, reinterpret_cast<const void*>(24));
        glBindVertexArray(0);

        // The frame's size with the default 16:9 aspect, as the pipeline computes it.
        m_width = windowWidth;
        // The largest 16:9 area that fits the window, in whole pixels. A 1280 by 720 window is
        // filled; 1280 by 600 first gives height 720, which is too tall, so the size becomes 1066
        // by 600. Never exceeding the window also lets copy mode draw every target inside it.
        m_height = 9 * windowWidth / 16;
        if (m_height > windowHeight) {
            m_width = 16 * windowHeight / 9;
            m_height = windowHeight;
        }
        // Only this target has depth, because the level is the only pass drawn with the depth test
        // on.
        m_scene = target(m_width, m_height, GL_RGBA8, true);
        m_second = target(m_width, m_height, GL_RGBA8, false);
        m_full = target(m_width, m_height, GL_RGB8, false);
        m_half = target(m_width / 2, m_height / 2, GL_RGB8, false);
        for (Target& quarter : m_quarters)
            quarter = target(m_width / 4, m_height / 4, GL_RGB8, false);
    }
    ~Passes()
    {
        for (GLuint p : m_programs)
            glDeleteProgram(p);
        // This list names each target by hand; one added to the class must be added here too, or
        // its textures and frame buffer leak.
        for (const Target* t : { &m_scene, &m_second, &m_full, &m_half, &m_quarters[0], &m_quarters[1],
                 &m_quarters[2] }) {
            glDeleteTextures(1, &t->colour);
            if (t->depth)
                glDeleteTextures(1, &t->depth);
            if (t->frameBuffer)
                glDeleteFramebuffers(1, &t->frameBuffer);
        }
        glDeleteTextures(1, &m_mask);
        glDeleteTextures(1, &m_overlayImage);
        glDeleteBuffers(1, &m_quad);
        glDeleteVertexArrays(1, &m_vertexArray);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    void frame()
    {
        // The bound array and these switches persist in the context, so they are set again rather
        // than assumed from the previous frame.
        glBindVertexArray(m_vertexArray);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
        glDisable(GL_SCISSOR_TEST);
        // glClear leaves depth untouched while the depth mask is off, and the previous frame ended
        // with it off.
        glDepthMask(GL_TRUE);

        // The level: cleared to the lens colour, then the game's own draws
        // of it, or one full-frame textured surface with depth standing for
        // them.
        begin(m_scene);
        glClearColor(kClearColour[0], kClearColour[1], kClearColour[2], kClearColour[3]);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (m_sceneCalls) {
            m_sceneCalls->replay();
            // Back to the state the passes below are drawn in.
            glBindVertexArray(m_vertexArray);
            glDisable(GL_BLEND);
            glDisable(GL_CULL_FACE);
            glDisable(GL_SCISSOR_TEST);
            glDisable(GL_DEPTH_TEST);
        } else {
            // Depth is written only while the depth test is enabled, so the single quad needs it
            // on to produce depth as well as colour.
            glEnable(GL_DEPTH_TEST);
            draw(m_blit, { m_overlayImage });
            glDisable(GL_DEPTH_TEST);
        }
        glDepthMask(GL_FALSE);
        // The flag makes copy mode take the depth along with the colour.
        end(m_scene, true);

        // Brightness at its default: gamma 1, no offset.
        begin(m_second);
        glUseProgram(m_brightness);
        uniform(m_brightness, "gamma", 1.0f);
        uniform(m_brightness, "brightness", 0.0f);
        draw(m_brightness, { m_scene.colour });
        end(m_second);

        // From here the two full-size targets swap roles at each step, since a pass must not
        // sample the texture it draws into. FXAA reads m_second and writes m_scene, bloom goes
        // back to m_second, vignette to m_scene, and the overlay ends in m_second, which is
        // presented.
        begin(m_scene);
        uniform(m_fxaa, "inverseResolution", 1.0f / static_cast<f32>(m_width), 1.0f / static_cast<f32>(m_height));
        // The same texture is bound to two units because the shader reads it under two sampler
        // names.
        draw(m_fxaa, { m_second.colour, m_second.colour }, { "_MainTex", "frameBuffer" });
        end(m_scene);

        bloom(m_scene, m_second);
        vignette(m_second, m_scene);

        begin(m_second);
        uniform(m_overlay, "_Intensity", kOverlayIntensity);
        draw(m_overlay, { m_scene.colour, m_overlayImage }, { "_MainTex", "_Overlay" });
        end(m_second);

        present(m_second);
    }

private:
    // A zero name means the part does not exist: depth is zero for colour-only targets, and
    // frameBuffer is zero in copy mode.
    struct Target {
        GLuint colour = 0;
        GLuint depth = 0;
        GLuint frameBuffer = 0;
        i32 width = 0;
        i32 height = 0;
    };

    GLuint program(const std::string& vertex, const std::string& fragment)
    {
        const GLuint p = glCreateProgram();
        const GLuint v = compile(GL_VERTEX_SHADER, vertex);
        const GLuint f = compile(GL_FRAGMENT_SHADER, fragment);
        glAttachShader(p, v);
        glAttachShader(p, f);
        // Attribute locations take effect at link time, so they must be bound before
        // glLinkProgram. They match the indices the vertex array enables.
        glBindAttribLocation(p, 0, "position");
        glBindAttribLocation(p, 1, "texcoord0");
        glLinkProgram(p);
        // The shaders are still attached, so this only marks them; GL frees them when the program
        // is deleted.
        glDeleteShader(v);
        glDeleteShader(f);
        glUseProgram(p);
        // The quad's corners are in clip space; depth is mirrored, as the game's quads are.
        const f32 projection[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1 };
        // Uniform values are kept by the program object, so setting the matrix once here serves
        // every later draw.
        glUniformMatrix4fv(glGetUniformLocation(p, "modelViewProjectionMatrix"), 1, GL_FALSE, projection);
        m_programs.push_back(p);
        return p;
    }
    // Makes p current first, because glUniform writes to the program in use. A name the program
    // does not have gives location -1, which GL ignores.
    static void uniform(GLuint p, const char* name, f32 x)
    {
        glUseProgram(p);
        glUniform1f(glGetUniformLocation(p, name), x);
    }
    // Two values travel as a four-component vector padded with 0 and 1, so the shader's uniform
    // must be a vec4.
    static void uniform(GLuint p, const char* name, f32 x, f32 y)
    {
        glUseProgram(p);
        glUniform4f(glGetUniformLocation(p, name), x, y, 0.0f, 1.0f);
    }
    // Acts on whichever 2D texture is bound. The minifying filter must be set because GL's default
    // expects mipmaps, and these textures have just one level.
    static void sampling(GLint filter, GLint wrap)
    {
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
    }
    GLuint contentTexture(const char* name)
    {
        i32 width = 0, height = 0;
        const std::vector<u8> rgb = readPpm(std::string(QUERN_CONTENT_DIR) + "/textures/" + name, width, height);
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // RGB rows are packed without padding. With the default alignment of 4, a row 5 pixels
        // wide would be read as 16 bytes instead of 15, and the image would shear.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB8, width, height, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
        // The screen filters' images are stretched once over the frame and
        // clamped at its edges, as the game's filters sample every texture.
        sampling(GL_LINEAR, GL_CLAMP_TO_EDGE);
        glBindTexture(GL_TEXTURE_2D, 0);
        return texture;
    }
    Target target(i32 width, i32 height, GLenum format, bool depth)
    {
        Target t;
        t.width = width;
        t.height = height;
        glGenTextures(1, &t.colour);
        glBindTexture(GL_TEXTURE_2D, t.colour);
        // A null pointer reserves storage only; the contents are undefined until a pass draws or
        // copies into it.
        glTexImage2D(GL_TEXTURE_2D, 0, format, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        sampling(GL_LINEAR, GL_CLAMP_TO_EDGE);
        if (depth) {
            glGenTextures(1, &t.depth);
            glBindTexture(GL_TEXTURE_2D, t.depth);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32, width, height, 0, GL_DEPTH_COMPONENT,
                GL_UNSIGNED_INT, nullptr);
            sampling(GL_NEAREST, GL_CLAMP_TO_EDGE);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        if (m_mode == Mode::FrameBufferObjects) {
            glGenFramebuffers(1, &t.frameBuffer);
            glBindFramebuffer(GL_FRAMEBUFFER, t.frameBuffer);
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.colour, 0);
            if (depth) {
                glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, t.depth, 0);
            }
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        }
        return t;
    }

    // In copy mode only the viewport changes, so the pass lands in the lower left corner of the
    // window, over whatever the previous pass left there.
    void begin(const Target& t)
    {
        if (m_mode == Mode::FrameBufferObjects)
            glBindFramebuffer(GL_FRAMEBUFFER, t.frameBuffer);
        glViewport(0, 0, t.width, t.height);
    }
    // A copy target's image goes from the window into its textures; its
    // depth only after a pass that drew depth, as the device does.
    void end(const Target& t, bool depthDrawn = false)
    {
        if (m_mode == Mode::FrameBufferObjects)
            return;
        // Unit 7 lies above the units draw uses, which go up to 2 for the vignette's three inputs,
        // so the copy leaves those bindings alone.
        glActiveTexture(GL_TEXTURE7);
        glBindTexture(GL_TEXTURE_2D, t.colour);
        // Reads from the window's lower left corner, where begin placed the viewport. This has to
        // happen before the next pass draws over the same pixels.
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, t.width, t.height);
        // FXAA also ends in m_scene but draws no depth, so it leaves the flag off and the level's
        // depth stays in the texture without a second copy.
        if (t.depth && depthDrawn) {
            glBindTexture(GL_TEXTURE_2D, t.depth);
            glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, t.width, t.height);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    // Textures and sampler names are paired by position, and the position is also the unit: in the
    // vignette pass the source gets unit 0, the mask 1 and the blurred image 2. The quad's vertex
    // array must already be bound, which frame() sees to.
    void draw(GLuint p, std::initializer_list<GLuint> textures,
        std::initializer_list<const char*> samplers = { "textureMap" })
    {
        glUseProgram(p);
        GLint unit = 0;
        auto name = samplers.begin();
        for (GLuint texture : textures) {
            glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
            glBindTexture(GL_TEXTURE_2D, texture);
            // A texture beyond the last name is still bound to its unit, but no sampler is pointed
            // at it.
            if (name != samplers.end())
                glUniform1i(glGetUniformLocation(p, *name++), unit);
            ++unit;
        }
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    }
    // The default sampler name differs from draw's: _MainTex here, textureMap there. Other
    // uniforms must be set before the call.
    void into(const Target& destination, GLuint p, std::initializer_list<GLuint> textures,
        std::initializer_list<const char*> samplers = { "_MainTex" })
    {
        begin(destination);
        draw(p, textures, samplers);
        end(destination);
    }
    void downsample(const Target& source, const Target& destination)
    {
        // The texel size is that of the image being read, not the one being drawn: 1/1280 and
        // 1/720 when going from 1280 by 720 to 640 by 360.
        uniform(m_downsample, "texelSize", 1.0f / static_cast<f32>(source.width),
            1.0f / static_cast<f32>(source.height));
        into(destination, m_downsample, { source.colour }, { "textureMap" });
    }
    // One iteration of the separable blur: a to b across, b back to a along.
    void blur(const Target& a, const Target& b, f32 spread, f32 across)
    {
        // The first pass offsets in y and the second in x. The result ends in a, and b is
        // overwritten on the way.
        uniform(m_blur, "offsets", 0.0f, spread);
        into(b, m_blur, { a.colour });
        uniform(m_blur, "offsets", across * spread, 0.0f);
        into(a, m_blur, { b.colour });
    }
    void bloom(const Target& source, const Target& destination)
    {
        Target& q1 = m_quarters[0];
        Target& q2 = m_quarters[1];
        Target& q3 = m_quarters[2];
        downsample(source, m_half);
        downsample(m_half, q1);
        // The second value is the reciprocal of the range above the threshold: 1 / (1 - 0.8) is 5,
        // the factor that stretches 0.8..1 to a full unit.
        uniform(m_bright, "threshold", kBloomThreshold, 1.0f / (1.0f - kBloomThreshold));
        uniform(m_bright, "useSrcAlphaMask", 0.0f);
        into(q2, m_bright, { q1.colour });
        // Offsets are fractions of the image, so the x offset is scaled by height over width to
        // cover as many pixels as the y offset. At 16:9 this is 0.5625, and 0.5625 of 1280 is 720.
        const f32 across = static_cast<f32>(m_height) / static_cast<f32>(m_width);
        for (int i = 0; i < kBloomIterations; ++i) {
            // The spread widens with each iteration: 1.5 / 512 for the first and 2.25 / 512 for
            // the second.
            const f32 spread = (static_cast<f32>(i) * 0.5f + 1.0f) * kBloomSpread / 512.0f;
            uniform(m_blur, "offsets", 0.0f, spread);
            // The first round reads the bright parts from q2; later rounds read the previous
            // result from q1. q3 holds the half-finished blur, so no pass reads its own target.
            into(q3, m_blur, { i == 0 ? q2.colour : q1.colour });
            uniform(m_blur, "offsets", across * spread, 0.0f);
            into(q1, m_blur, { q3.colour });
        }
        uniform(m_combine, "intensity", kBloomIntensity);
        // The blurred image goes to _MainTex and the sharp frame to bloomTex; the order of the
        // textures must keep matching these names.
        into(destination, m_combine, { q1.colour, source.colour }, { "_MainTex", "bloomTex" });
    }
    void vignette(const Target& source, const Target& destination)
    {
        Target& qa = m_quarters[0];
        Target& qb = m_quarters[1];
        uniform(m_aberration, "chromaticAberration", kAberration);
        // Set once from the full frame size and kept by the program, so it also applies to the
        // final aberration pass, although the first one draws at half size.
        uniform(m_aberration, "_MainTex_TexelSize", 1.0f / static_cast<f32>(m_width),
            1.0f / static_cast<f32>(m_height));
        into(m_half, m_aberration, { source.colour });
        // Reuses the quarter targets and m_half, whose contents bloom no longer needs once it has
        // written its destination.
        downsample(m_half, qa);
        const f32 across = static_cast<f32>(m_height) / static_cast<f32>(m_width);
        for (int i = 0; i < 2; ++i)
            blur(qa, qb, kVignetteSpread / 512.0f, across);
        uniform(m_vignette, "intensity", kVignetteIntensity);
        uniform(m_vignette, "blur", kVignetteBlur);
        // The result needs a target of its own because the aberration pass that follows samples it
        // while drawing into destination.
        into(m_full, m_vignette, { source.colour, m_mask, qa.colour }, { "_MainTex", "vignetteTex", "blurredTex" });
        into(destination, m_aberration, { m_full.colour });
    }
    void present(const Target& source)
    {
        if (m_mode == Mode::FrameBufferObjects)
            glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, m_windowWidth, m_windowHeight);
        // Blackens the whole window, which leaves bars around a smaller picture and, in copy mode,
        // removes what earlier passes drew. The picture itself is already in source's texture.
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        // Centres the picture: 1066 pixels in a window of 1280 start at x = 107.
        glViewport((m_windowWidth - m_width) / 2, (m_windowHeight - m_height) / 2, m_width, m_height);
        draw(m_blit, { source.colour });
    }
    Mode m_mode;
    const GLRecording* m_sceneCalls;
    i32 m_windowWidth;
    i32 m_windowHeight;
    i32 m_width = 0;
    i32 m_height = 0;
    // Filled by program() so that the destructor can delete them without naming each one.
    std::vector<GLuint> m_programs;
    GLuint m_blit = 0, m_downsample = 0, m_brightness = 0, m_fxaa = 0, m_bright = 0, m_blur = 0, m_combine = 0,
           m_vignette = 0, m_aberration = 0, m_overlay = 0;
    GLuint m_mask = 0, m_overlayImage = 0;
    GLuint m_vertexArray = 0, m_quad = 0;
    Target m_scene, m_second, m_full, m_half, m_quarters[3];
};

RawGLFloor::RawGLFloor(TargetMode mode, i32 windowWidth, i32 windowHeight, const GLRecording* scene)
    : m_passes(std::make_unique<Passes>(mode, windowWidth, windowHeight, scene))
{
}

// Defined here, where Passes is complete, because unique_ptr needs the full type to delete it.
RawGLFloor::~RawGLFloor() = default;

void RawGLFloor::frame() { m_passes->frame(); }

} // namespace quern::bench
