/*
 * Tests how the lighting system gathers the lights of a small world and writes them into material
 * properties and into the shadow pass. A test adds entities to a LightingWorld, starts the scene,
 * sets a material up through litMaterial, then calls update for the system's own records and
 * assign for the values one visual receives. The checks read the material back by property name,
 * or look at the light records and the shadow pass's light node directly. Renderer settings and
 * the display are global, so the fixture resets them around each test. Each light carries a number
 * in its red channel, which lets a slot be traced back to its light.
 */
#include "harmonize/systems/LightingSystem.h"

#include "harmonize/settings/Settings.h"
#include "harmonize/components/Components.h"
#include "harmonize/systems/AppContext.h"

#include "harmonize/Scenario.h"

#include "quern/fx/shadows/ShadowMapRenderPass.h"
#include "quern/graphics/Channel.h"
#include "quern/graphics/GenericMaterial.h"
#include "quern/graphics/NullDisplay.h"
#include "quern/graphics/NullPixelBuffer.h"
#include "quern/graphics/PixelBufferFormat.h"
#include "quern/graphics/PixelFormat.h"
#include "quern/graphics/Shader.h"
#include "quern/graphics/Texture.h"
#include "quern/graphics/TextureRenderTarget.h"
#include "quern/graphics/Uniform.h"
#include "quern/graphics/renderstate/ShaderProgramState.h"
#include "quern/graphics/renderstate/TextureState.h"
#include "quern/math/Matrix4.h"
#include "quern/render/PassList.h"
#include "quern/scene/Light.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace harmonize;
using quern::Ref;
using quern::graphics::GenericMaterial;
using quern::graphics::MaterialPropertyType;
using quern::math::Quaternion;
using quern::math::Vector3;
using Floats = std::vector<f32>;
using Scenario = harmonize::testing::Scenario;

namespace {

// Rounded to f32, so a rotation built from it is only close to a quarter turn; checks on the
// result need a tolerance.
constexpr f32 kHalfPi = 1.5707963f;

// The display material passes and shadow passes need, and the settings at
// their defaults around every test.
class LightingSystemTest : public ::testing::Test {
protected:
    // The display has to exist before a test body creates a material or a pass, so it is installed
    // here and not in the worlds.
    LightingSystemTest()
    {
        Settings::resetToDefaults();
        quern::graphics::Display::set(new quern::graphics::NullDisplay);
    }
    // Runs after the test body's locals are gone, so worlds, passes and materials are destroyed
    // while the display is still set. Tests change the renderer settings without putting them back
    // and rely on the reset here.
    ~LightingSystemTest() override
    {
        quern::graphics::Display::set(nullptr);
        Settings::resetToDefaults();
    }
};

// A world with the lighting system attached and one drawn entity.
struct LightingWorld {
    // Attaches the systems before any test has added a light. Lights added later are taken in when
    // the test calls scene.start(), or activateEntities once the scene is running.
    LightingWorld()
    {
        scene.addSystem(lighting);
        scene.world().attachSystems(nullptr);
    }

    // A point light whose colour's red channel names it.
    EntityHandle addPointLight(f32 x, f32 range, f32 name)
    {
        // The fixed green 0.5, blue 0.25 and intensity 2 come back in the expected colour vectors:
        // a light named 5 reads as (5, 0.5, 0.25, 2). Names start at 1, because slotNames uses 0
        // for an unlit slot.
        const EntityHandle light = scene.add("point", { "Transform", "Light" });
        scene.get<Transform>(light).position = { x, 0.0f, 0.0f };
        scene.get<Light>(light) = Light { { name, 0.5f, 0.25f }, 2.0f, range, {}, 0, Light::kPoint };
        return light;
    }
    // Intensity is 3 here against 2 for point lights, so the w of a colour also tells the two
    // kinds apart. The range is 0, since the tests expect no range in a directional light's
    // values.
    EntityHandle addDirectionalLight(const Quaternion& rotation, f32 name, bool castsShadows = false)
    {
        const EntityHandle light = scene.add("sun", { "Transform", "Light" });
        scene.get<Transform>(light).rotation = rotation;
        scene.get<Light>(light)
            = Light { { name, 0.5f, 0.25f }, 3.0f, 0.0f, {}, castsShadows ? 1u : 0u, Light::kDirectional };
        return light;
    }

    // The Ref is returned so that the caller keeps the material alive; the tests then work on a
    // plain reference, valid only while that Ref exists.
    Ref litMaterial()
    {
        Ref held(new GenericMaterial);
        lighting->setUpMaterial(*held.get<GenericMaterial>());
        return held;
    }
    // Writes the lights for one visual, seen as a sphere with this centre and radius. Position and
    // radius matter only once lights have to be picked by distance; with six lights or fewer the
    // defaults do.
    void assign(GenericMaterial& material, Vector3 centre = {}, f32 radius = 0.0f)
    {
        const f32 position[3] = { centre.x, centre.y, centre.z };
        lighting->updateVisualLights(material, visual, position, radius, scene.world());
    }
    void update() { lighting->update(nullptr, scene.world()); }

    Scenario scene;
    AppContext context;
    // Needs context to be constructed first, so it must stay declared after it; members are
    // initialized in declaration order.
    LightingSystem* lighting = new LightingSystem(context); // the world's
    EntityHandle visual = scene.add("visual", { "Transform" });
};

// Property indices start at 1 and 0 means not found. A missing name gives a single -1, which can
// never equal a four-component expectation, so a lost property fails the comparison rather than
// reading as zeros.
Floats valueOf(const GenericMaterial& material, const std::string& name)
{
    const quern::i32 index = material.findProperty(name.c_str());
    if (index == 0)
        return { -1.0f };
    const f32* value = material.property(index).value;
    return Floats(value, value + 4);
}

// Keeps the order in which the properties were added, so comparing two results also compares their
// order. The loop runs from 1 up to and including the count, because index 0 is no property.
std::vector<std::string> propertyNames(const GenericMaterial& material)
{
    std::vector<std::string> names;
    for (u64 i = 1; i <= material.propertyCount(); ++i)
        names.push_back(material.property(static_cast<quern::i32>(i)).name);
    return names;
}

// getShader comes first, as the program state with its uniforms is reached through the shader. The
// result is the uniform that drawing uses, not the material's own copy of the value, and null when
// the fragment stage has none of that name.
const quern::graphics::Uniform* passUniform(GenericMaterial& material, const std::string& name)
{
    const auto& list
        = material.getShader()->getShaderProgramState()->uniforms(quern::graphics::ShaderProgramState::FragmentStage);
    for (u64 i = 0; i < list.count(); ++i)
        if (list.at(i)->name() == name)
            return list.at(i);
    return nullptr;
}

// The point-light slot contents as the names (red channels) of the lights in
// them; an unlit slot is 0 when its colour is (0, 0, 0, 1).
std::vector<f32> slotNames(const GenericMaterial& material)
{
    // A slot still holding the set-up's (0, 0, 0, 0) also reads as 0, through its red channel.
    // Tests that must tell a reset slot from an untouched one compare the whole vector instead.
    std::vector<f32> names;
    for (int slot = 0; slot < 6; ++slot) {
        const Floats colour = valueOf(material, "pointLightColor" + std::to_string(slot));
        names.push_back(colour == Floats { 0, 0, 0, 1 } ? 0.0f : colour[0]);
    }
    return names;
}

// No assign is called here: the fog's ambient and both lights must already be in the material when
// set-up returns.
TEST_F(LightingSystemTest, SetUpGivesTheLightingPropertiesWithTheCurrentLights)
{
    LightingWorld w;
    const EntityHandle fog = w.scene.add("fog", { "Fog" });
    w.scene.set(fog, "Fog", "ambient", { 0.1, 0.2, 0.3, 0.4 });
    w.addDirectionalLight(Quaternion::fromAxisAngle(kHalfPi, { 0, 1, 0 }), 7);
    w.addPointLight(4, 9, 5);
    w.scene.start();

    Ref held = w.litMaterial();
    const GenericMaterial& material = *held.get<GenericMaterial>();
    const std::vector<std::string> expected
        = { "ambientColor", "lightDirection0", "lightColor0", "lightDirection1", "lightColor1", "pointLight0",
              "pointLightColor0", "pointLight1", "pointLightColor1", "pointLight2", "pointLightColor2", "pointLight3",
              "pointLightColor3", "pointLight4", "pointLightColor4", "pointLight5", "pointLightColor5" };
    EXPECT_EQ(propertyNames(material), expected);
    EXPECT_EQ(valueOf(material, "ambientColor"), (Floats { 0.1f, 0.2f, 0.3f, 0.4f }));
    // The light's z axis turned a quarter about y points along x.
    const Floats direction = valueOf(material, "lightDirection0");
    // Turning (0, 0, 1) by 90 degrees about y gives (sin 90, 0, cos 90) = (1, 0, 0).
    EXPECT_NEAR(direction[0], 1.0f, 1e-6f);
    EXPECT_NEAR(direction[2], 0.0f, 1e-6f);
    EXPECT_EQ(direction[3], 1.0f);
    EXPECT_EQ(valueOf(material, "lightColor0"), (Floats { 7, 0.5f, 0.25f, 3 }));
    // An empty directional slot has the direction (0, 0, 0, 1) with a zero colour, so it adds no
    // light whatever the shader does with the direction.
    EXPECT_EQ(valueOf(material, "lightDirection1"), (Floats { 0, 0, 0, 1 }));
    EXPECT_EQ(valueOf(material, "lightColor1"), (Floats { 0, 0, 0, 0 }));
    EXPECT_EQ(valueOf(material, "pointLight0"), (Floats { 4, 0, 0, 9 }));
    EXPECT_EQ(valueOf(material, "pointLightColor0"), (Floats { 5, 0.5f, 0.25f, 2 }));
    // Set-up leaves an empty point slot at (0, 0, 0, 0); the per-visual update later writes (0, 0,
    // 0, 1). Other tests use this difference to see whether an update reached a slot.
    EXPECT_EQ(valueOf(material, "pointLightColor1"), (Floats { 0, 0, 0, 0 }));
    for (u64 i = 1; i <= material.propertyCount(); ++i)
        EXPECT_EQ(material.property(static_cast<quern::i32>(i)).type, static_cast<u32>(MaterialPropertyType::Vector));
}

TEST_F(LightingSystemTest, AttachStartsOverFromTheDefaultAmbientWithNoLights)
{
    LightingWorld w;
    w.addDirectionalLight({}, 1, true);
    w.addPointLight(1, 1, 1);
    w.scene.start();
    // The light entities stay in the world across the detach and attach, so counts of zero show
    // that attach clears the records and does not collect the lights again by itself.
    w.lighting->detach(nullptr);
    w.lighting->attach(nullptr);
    Ref held = w.litMaterial();
    EXPECT_EQ(valueOf(*held.get<GenericMaterial>(), "ambientColor"), (Floats { 0.2f, 0.2f, 0.2f, 1.0f }));
    EXPECT_EQ(w.lighting->directionalCount(), 0u);
    EXPECT_EQ(w.lighting->pointLightCount(), 0u);
    EXPECT_TRUE(w.lighting->shadowLight().isNull());
}

TEST_F(LightingSystemTest, ThreeDirectionalLightsKeepTheFirstTwoAndTheThirdCanStillCastTheShadow)
{
    LightingWorld w;
    const EntityHandle first = w.addDirectionalLight({}, 1);
    const EntityHandle second = w.addDirectionalLight({}, 2);
    // The shadow caster is deliberately the light for which no directional slot is left, so
    // choosing the shadow light must not depend on getting a slot.
    const EntityHandle third = w.addDirectionalLight({}, 3, true);
    w.scene.start();

    ASSERT_EQ(w.lighting->directionalCount(), 2u);
    EXPECT_EQ(w.lighting->directionalLight(0).entity, first.value);
    EXPECT_EQ(w.lighting->directionalLight(1).entity, second.value);
    EXPECT_EQ(w.lighting->shadowLight(), third);
    Ref held = w.litMaterial();
    GenericMaterial& material = *held.get<GenericMaterial>();
    w.assign(material);
    EXPECT_EQ(valueOf(material, "lightColor0")[0], 1.0f);
    EXPECT_EQ(valueOf(material, "lightColor1")[0], 2.0f);
}

// One row of the slot table: lights along the x axis, the visual's radius, and the slots expected
// for a visual at the origin.
struct SlotCase {
    const char* name;
    // With the visual at the origin the squared distance is just x squared, and the sign of x does
    // not matter.
    std::vector<std::pair<f32, f32>> lights; // x and range; light i is named i + 1
    f32 radius;
    std::vector<f32> slots; // light names in slot order, 0 for an unlit slot
};

TEST_F(LightingSystemTest, PointLightsFillTheSlotsNearestFirstOnceThereAreMoreThanSix)
{
    // The "seven" row traced: the squared distances are 49, 1, 36, 4, 25, 9 and 16. The first six
    // sort to lights 2, 4, 6, 5, 3, 1. Light 7 at 16 is nearer than light 1 at 49, which drops
    // out, and goes between light 6 at 9 and light 5 at 25, giving 2, 4, 6, 7, 5, 3. In the
    // "range" row, light 4 has 9 - 1 = 8 against 2 * 4 = 8 and stays, while light 5 has 9.61 - 1 =
    // 8.61 and goes.
    const SlotCase cases[] = {
        // Six or fewer: every light in order, whatever its range.
        { "six", { { 5, 1 }, { 4, 1 }, { 3, 1 }, { 2, 1 }, { 1, 1 }, { 0, 1 } }, 0, { 1, 2, 3, 4, 5, 6 } },
        { "two", { { 50, 1 }, { 3, 1 } }, 0, { 1, 2, 0, 0, 0, 0 } },
        // The seventh candidate sorts the kept ones; the farthest drops out.
        { "seven", { { 7, 99 }, { 1, 99 }, { 6, 99 }, { 2, 99 }, { 5, 99 }, { 3, 99 }, { 4, 99 } }, 0,
            { 2, 4, 6, 7, 5, 3 } },
        // Out of range: d = x^2 - radius^2 above 2 range^2. Light 4 (x 3,
        // range 2, radius 1) sits on the limit and is in. Fewer than seven
        // candidates keep their arrival order.
        { "range", { { 6, 99 }, { 1, 99 }, { 5, 1 }, { 3, 2 }, { 3.1f, 2 }, { 4, 99 }, { 7, 1 } }, 1,
            { 1, 2, 4, 6, 0, 0 } },
        // Light 7 is exactly as far as the sixth kept (light 5): it stays out.
        // Lights 1 and 3 are equally far and keep their order.
        { "tie with the sixth", { { 3, 99 }, { 1, 99 }, { 3, 99 }, { 2, 99 }, { 5, 99 }, { 4, 99 }, { 5, 99 } }, 0,
            { 2, 4, 1, 3, 6, 5 } },
        // Light 7 replaces the sixth and goes after the kept lights as far as it.
        { "tie inside", { { 3, 99 }, { 1, 99 }, { 3, 99 }, { 2, 99 }, { 5, 99 }, { 4, 99 }, { -3, 99 } }, 0,
            { 2, 4, 1, 3, 7, 6 } },
    };
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new world for each row, so names and arrival order start again from 1.
        LightingWorld w;
        f32 name = 1;
        for (const auto& [x, range] : c.lights)
            w.addPointLight(x, range, name++);
        w.scene.start();
        w.update();
        Ref held = w.litMaterial();
        GenericMaterial& material = *held.get<GenericMaterial>();
        w.assign(material, {}, c.radius);
        EXPECT_EQ(slotNames(material), c.slots);
        // A slot holds its light's position and range too.
        const auto& [x, range] = c.lights[static_cast<u64>(c.slots[0]) - 1];
        // Slot names are one more than the index into the row's lights: in the "seven" row slot 0
        // holds light 2, which is lights[1] with x 1 and range 99.
        EXPECT_EQ(valueOf(material, "pointLight0"), (Floats { x, 0, 0, range }));
    }
}

// The same material is assigned twice without an update between, so the choice of lights must be
// made anew for each visual position.
TEST_F(LightingSystemTest, TheNearestLightsFollowTheVisual)
{
    LightingWorld w;
    for (f32 x = 1; x <= 8; ++x)
        w.addPointLight(x * 10, 99, x);
    w.scene.start();
    Ref held = w.litMaterial();
    GenericMaterial& material = *held.get<GenericMaterial>();
    w.assign(material, { 0, 0, 0 });
    EXPECT_EQ(slotNames(material), (std::vector<f32> { 1, 2, 3, 4, 5, 6 }));
    // From x = 90 light 8 at 80 is 10 away and light 1 at 10 is 80 away. Lights 7 and 8 arrive
    // last and push out 1 and 2, the farthest of the first six, so the order is reversed.
    w.assign(material, { 90, 0, 0 });
    EXPECT_EQ(slotNames(material), (std::vector<f32> { 8, 7, 6, 5, 4, 3 }));
}

TEST_F(LightingSystemTest, ADeactivatedLightKeepsItsRecordWithIntensityZeroUntilDestroyed)
{
    LightingWorld w;
    const EntityHandle sun = w.addDirectionalLight({}, 1);
    const EntityHandle a = w.addPointLight(1, 9, 1);
    const EntityHandle b = w.addPointLight(2, 9, 2);
    const EntityHandle c = w.addPointLight(3, 9, 3);
    w.scene.start();
    // Deactivating must not free the slot: were the record dropped, light 3 would move into slot 1
    // and the indices checked below would shift.
    w.scene.world().deactivateEntity(sun);
    w.scene.world().deactivateEntity(b);
    w.update();

    ASSERT_EQ(w.lighting->pointLightCount(), 3u);
    EXPECT_EQ(w.lighting->pointLight(1).intensity, 0.0f);
    EXPECT_EQ(w.lighting->pointLight(0).intensity, 2.0f);
    Ref held = w.litMaterial();
    GenericMaterial& material = *held.get<GenericMaterial>();
    w.assign(material);
    EXPECT_EQ(valueOf(material, "lightColor0"), (Floats { 1, 0.5f, 0.25f, 0 }));
    // The slot keeps the light's colour and only the intensity in w is 0, unlike an unlit slot,
    // which has a zero colour and 1 in w.
    EXPECT_EQ(valueOf(material, "pointLightColor1"), (Floats { 2, 0.5f, 0.25f, 0 }));

    // Destroyed, the record goes and the others keep their order.
    w.scene.world().destroyEntities(&b, 1);
    // No update follows, so the records must go during the destruction itself and not at the next
    // frame.
    w.scene.world().destroyEntities(&sun, 1);
    ASSERT_EQ(w.lighting->pointLightCount(), 2u);
    EXPECT_EQ(w.lighting->pointLight(0).entity, a.value);
    EXPECT_EQ(w.lighting->pointLight(1).entity, c.value);
    EXPECT_EQ(w.lighting->directionalCount(), 0u);
}

TEST_F(LightingSystemTest, ALightMovedSinceCreationIsWrittenWhereItIsNow)
{
    LightingWorld w;
    const EntityHandle parent = w.scene.add("arm", { "Transform" });
    const EntityHandle light = w.addPointLight(1, 9, 1);
    w.scene.setParent(light, parent);
    w.scene.start();
    // Only the parent moves. The light's local (1, 0, 0) plus the parent's (0, 5, 0) gives the
    // expected (1, 5, 0), so the world position has to be read again on update.
    w.scene.get<Transform>(parent).position = { 0, 5, 0 };
    w.scene.get<Light>(light).intensity = 4;
    w.update();
    Ref held = w.litMaterial();
    GenericMaterial& material = *held.get<GenericMaterial>();
    w.assign(material);
    EXPECT_EQ(valueOf(material, "pointLight0"), (Floats { 1, 5, 0, 9 }));
    EXPECT_EQ(valueOf(material, "pointLightColor0"), (Floats { 1, 0.5f, 0.25f, 4 }));
}

TEST_F(LightingSystemTest, WithLightingOffMaterialsGetOnlyAWhiteAmbientAndNoUpdates)
{
    LightingWorld w;
    // Must be set up before the setting is switched off, so that it has the full set of lighting
    // properties.
    Ref before = w.litMaterial();
    Settings::Renderer.lightingEnabled = false;
    Settings::Renderer.renderShadows = true;
    w.addDirectionalLight({}, 1, true);
    w.addPointLight(1, 9, 1);
    w.scene.start();
    w.update();
    EXPECT_EQ(w.lighting->directionalCount(), 0u);
    EXPECT_EQ(w.lighting->pointLightCount(), 0u);
    EXPECT_TRUE(w.lighting->shadowLight().isNull());

    Ref held = w.litMaterial();
    const GenericMaterial& material = *held.get<GenericMaterial>();
    // Shadows are switched on as well, yet neither shadowMap nor shadowMatrix is added: lighting
    // being off takes precedence.
    EXPECT_EQ(propertyNames(material), std::vector<std::string> { "ambientColor" });
    EXPECT_EQ(valueOf(material, "ambientColor"), (Floats { 1, 1, 1, 1 }));

    // A material set up while lighting was on is not touched: its empty
    // slots keep the set-up's zero colour.
    GenericMaterial& lit = *before.get<GenericMaterial>();
    w.assign(lit);
    EXPECT_EQ(valueOf(lit, "pointLightColor0"), (Floats { 0, 0, 0, 0 }));
}

// The renderer can be turned off and on again while a level runs (frames are
// then stepped undrawn): lights and visuals made, and lights destroyed, in
// that time must leave the level lit as if every frame had been drawn.
TEST_F(LightingSystemTest, WhatIsMadeWhileTheRendererIsOffIsLitOnceItIsBackOn)
{
    LightingWorld w;
    // Set before either material is set up, so the early and the late one can be compared property
    // by property.
    Settings::Renderer.renderShadows = true;
    const EntityHandle gone = w.addPointLight(8, 9, 8);
    w.scene.start();
    Ref before = w.litMaterial();
    GenericMaterial& early = *before.get<GenericMaterial>();
    w.assign(early);
    ASSERT_EQ(valueOf(early, "pointLightColor0"), (Floats { 8, 0.5f, 0.25f, 2 }));

    Settings::Renderer.enabled = false;
    // Destroyed while nothing is drawn; the count of one after switching back on shows that the
    // old record does not survive.
    w.scene.world().destroyEntities(&gone, 1);
    EntityHandle made[]
        = { w.scene.add("fog", { "Fog" }), w.addDirectionalLight({}, 7, true), w.addPointLight(4, 9, 5) };
    w.scene.set(made[0], "Fog", "ambient", { 0.1, 0.2, 0.3, 0.4 });
    // The scene has already been started, so entities added now have to be activated by hand.
    w.scene.world().activateEntities(made, 3);
    w.update();
    Ref held = w.litMaterial();
    GenericMaterial& late = *held.get<GenericMaterial>();
    // Nothing is drawn: the per-frame writes wait.
    w.assign(early);
    // The early material still shows the destroyed light 8, which proves that assign wrote
    // nothing.
    EXPECT_EQ(valueOf(early, "pointLightColor0"), (Floats { 8, 0.5f, 0.25f, 2 }));

    Settings::Renderer.enabled = true;
    // This update has to catch up with what happened while the renderer was off; the records are
    // checked before assign is called again.
    w.update();
    EXPECT_EQ(w.lighting->directionalCount(), 1u);
    ASSERT_EQ(w.lighting->pointLightCount(), 1u);
    EXPECT_EQ(w.lighting->pointLight(0).entity, made[2].value);
    EXPECT_EQ(w.lighting->shadowLight(), made[1]);
    EXPECT_EQ(propertyNames(late), propertyNames(early));
    // Read before the late material's next assign, so the fog's ambient reaches it without the
    // per-visual update.
    EXPECT_EQ(valueOf(late, "ambientColor"), (Floats { 0.1f, 0.2f, 0.3f, 0.4f }));
    for (GenericMaterial* material : { &early, &late }) {
        w.assign(*material);
        EXPECT_EQ(valueOf(*material, "lightColor0"), (Floats { 7, 0.5f, 0.25f, 3 }));
        EXPECT_EQ(valueOf(*material, "pointLight0"), (Floats { 4, 0, 0, 9 }));
        EXPECT_EQ(valueOf(*material, "pointLightColor0"), (Floats { 5, 0.5f, 0.25f, 2 }));
    }
}

TEST_F(LightingSystemTest, ValuesAreWrittenOnlyWhenTheyChange)
{
    LightingWorld w;
    const EntityHandle light = w.addPointLight(1, 9, 1);
    w.scene.start();
    Ref held = w.litMaterial();
    GenericMaterial& material = *held.get<GenericMaterial>();
    w.assign(material);
    // Builds the pass, so that its uniforms exist and later writes go into them. The material must
    // be clean from here on, or the marks set below could be lost in a rebuild.
    material.getShader();
    ASSERT_FALSE(material.isDirty());
    // A mark in the pass's uniforms that only a write would replace.
    auto* colour = const_cast<quern::graphics::Uniform*>(passUniform(material, "pointLightColor0"));
    auto* unlit = const_cast<quern::graphics::Uniform*>(passUniform(material, "pointLightColor1"));
    ASSERT_TRUE(colour && unlit);
    // Written behind the material's back: its own copy of the value still matches the light, so an
    // update that compares first has no reason to write and the mark stays.
    colour->storage()[0] = -7;
    unlit->storage()[0] = -7;

    w.update();
    w.assign(material);
    EXPECT_EQ(colour->storage()[0], -7.0f);
    EXPECT_EQ(unlit->storage()[0], -7.0f);

    // Changing one channel must replace the whole vector: the red channel goes from the mark back
    // to 1 along with the new green. The unlit slot did not change and keeps its mark.
    w.scene.get<Light>(light).colour[1] = 0.75f;
    w.update();
    w.assign(material);
    // The new value goes straight into the built pass; a changed light must not make the material
    // rebuild its shader.
    EXPECT_FALSE(material.isDirty());
    EXPECT_EQ(Floats(colour->storage(), colour->storage() + 4), (Floats { 1, 0.75f, 0.25f, 2 }));
    EXPECT_EQ(unlit->storage()[0], -7.0f);
}

TEST_F(LightingSystemTest, ALightThatWasNotANumberIsWrittenOnceItRecovers)
{
    LightingWorld w;
    const EntityHandle light = w.addPointLight(1, 9, 1);
    // Every ordered comparison with a NaN is false, so a change check of the form \"less or
    // greater\" would take the recovered value for unchanged and leave the NaN in the material for
    // good.
    w.scene.get<Light>(light).intensity = std::numeric_limits<f32>::quiet_NaN();
    w.scene.start();
    Ref held = w.litMaterial();
    GenericMaterial& material = *held.get<GenericMaterial>();
    w.assign(material);
    ASSERT_TRUE(std::isnan(valueOf(material, "pointLightColor0")[3]));
    w.scene.get<Light>(light).intensity = 2;
    w.update();
    w.assign(material);
    EXPECT_EQ(valueOf(material, "pointLightColor0"), (Floats { 1, 0.5f, 0.25f, 2 }));
}

TEST_F(LightingSystemTest, MaterialsWithoutTheLightPropertiesAreLeftAlone)
{
    LightingWorld w;
    for (f32 x = 1; x <= 3; ++x)
        w.addPointLight(x, 9, x);
    w.scene.start();

    // Too few properties to be lit.
    Ref plain(new GenericMaterial);
    GenericMaterial& unlit = *plain.get<GenericMaterial>();
    // The name is one that the update writes, so the zeros checked below show that the material
    // was passed over as a whole and not that the property was not found.
    unlit.addProperty("pointLightColor0", MaterialPropertyType::Vector);
    w.assign(unlit);
    EXPECT_EQ(valueOf(unlit, "pointLightColor0"), (Floats { 0, 0, 0, 0 }));

    // A lit material that lacks "pointLight1": slot 0 is written, then the
    // update of this material stops, before the empty slots are reset.
    Ref held(new GenericMaterial);
    GenericMaterial& material = *held.get<GenericMaterial>();
    for (const char* name :
        { "ambientColor", "lightDirection0", "lightColor0", "lightDirection1", "lightColor1", "pointLight0",
            "pointLightColor0", "pointLightColor1", "pointLight2", "pointLightColor2", "pointLightColor5" })
        material.addProperty(name, MaterialPropertyType::Vector);
    w.assign(material);
    EXPECT_EQ(valueOf(material, "pointLightColor0"), (Floats { 1, 0.5f, 0.25f, 2 }));
    // Light 3 would belong in this slot, so zeros mean that the loop ended at slot 1 and did not
    // skip over it.
    EXPECT_EQ(valueOf(material, "pointLight2"), (Floats { 0, 0, 0, 0 }));
    // A reset would have put 1 in w; the set-up value shows that the resetting of empty slots was
    // never reached.
    EXPECT_EQ(valueOf(material, "pointLightColor5"), (Floats { 0, 0, 0, 0 }));
}

// A shadow-map pass with a light node, owned by a pass list, as the pipeline
// gives the world's context.
struct ShadowPassFixture {
    // Starts with the pass disabled and the list marked compiled, the opposite of what aiming the
    // shadow light leaves behind, so that both changes can be seen.
    ShadowPassFixture()
    {
        pass().caster().setLight(new quern::scene::Light);
        pass().setOwner(&list);
        pass().enabled = 0;
        list.compiled = 1;
    }
    // Takes the pass out of the list before the members are destroyed, as the pass holds a pointer
    // to the list.
    ~ShadowPassFixture() { pass().setOwner(nullptr); }
    quern::fx::ShadowMapRenderPass& pass() { return *held.get<quern::fx::ShadowMapRenderPass>(); }
    quern::scene::Light& node() { return *pass().caster().light(); }

    // Declared before the Ref, so the list outlives the fixture's hold on the pass.
    quern::render::PassList list;
    Ref held { new quern::fx::ShadowMapRenderPass };
};

// Compares component by component. A quaternion and its negative describe the same rotation but
// would not match here, so use it only where the sign is known, as with the identity.
void expectRotation(const Quaternion& actual, const Quaternion& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-6f);
    EXPECT_NEAR(actual.y, expected.y, 1e-6f);
    EXPECT_NEAR(actual.z, expected.z, 1e-6f);
    EXPECT_NEAR(actual.w, expected.w, 1e-6f);
}

// The shadow map's camera looks down the light node's -z; it must look the
// way the light shines (its entity's +z, the lit materials' direction), or
// the shadows fall where no light comes from.
TEST_F(LightingSystemTest, TheShadowLightsCameraLooksTheWayTheLightShines)
{
    const f32 s = std::sqrt(0.5f);
    const Quaternion quarterY = Quaternion::fromAxisAngle(kHalfPi, { 0, 1, 0 });
    // Of unit length. Its z axis is (2wy, -2wx, 1 - 2(x² + y²)) = (0.3479, -0.7952, 0.4967), the
    // direction expected in the last case.
    const Quaternion sunTilt { 0.4596f, 0.2011f, 0.0f, 0.8651f };
    struct Case {
        const char* name;
        Quaternion parent, own;
        Vector3 shines;
    };
    const Case cases[] = {
        { "identity", {}, {}, { 0, 0, 1 } },
        { "quarter turn about y", {}, quarterY, { 1, 0, 0 } },
        { "turned by its parent", quarterY, {}, { 1, 0, 0 } },
        { "not of unit length", {}, { 0, 2 * s, 0, 2 * s }, { 1, 0, 0 } },
        { "a sun from the upper left, in front", {}, sunTilt, { 0.3479f, -0.7952f, 0.4967f } },
    };
    Settings::Renderer.renderShadows = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LightingWorld w;
        ShadowPassFixture shadow;
        w.context.shadowPass = &shadow.pass();
        const EntityHandle parent = w.scene.add("arm", { "Transform" });
        w.scene.get<Transform>(parent).position = { 0, 10, 0 };
        w.scene.get<Transform>(parent).rotation = c.parent;
        // A first light that casts no shadow puts the sun at index 1, so taking the first
        // directional light for the shadow would be caught.
        w.addDirectionalLight({}, 1);
        const EntityHandle sun = w.addDirectionalLight(c.own, 2, true);
        w.scene.setParent(sun, parent);
        w.scene.start();
        w.update();

        // (A rotation not of unit length also stretches the lit direction.)
        const f32* direction = w.lighting->directionalLight(1).direction;
        // Skips the lit direction for the case of length 2, where the squared length is 4. The
        // node's own rotation is still checked there and must come out as a clean quarter turn.
        if (std::abs(c.own.x * c.own.x + c.own.y * c.own.y + c.own.z * c.own.z + c.own.w * c.own.w - 1.0f) < 1e-3f) {
            EXPECT_NEAR(direction[0], c.shines.x, 1e-3f);
            EXPECT_NEAR(direction[1], c.shines.y, 1e-3f);
            EXPECT_NEAR(direction[2], c.shines.z, 1e-3f);
        }
        const quern::math::Matrix4 aim = shadow.node().rotation().toMatrix4();
        // m[8] to m[10] are the rotated z axis, negated for a camera looking down -z. Even the
        // identity case therefore needs a turned node: the light shines along +z, and an unturned
        // camera would look the opposite way.
        EXPECT_NEAR(-aim.m[8], c.shines.x, 1e-3f) << "the map's camera looks down the node's -z";
        EXPECT_NEAR(-aim.m[9], c.shines.y, 1e-3f);
        EXPECT_NEAR(-aim.m[10], c.shines.z, 1e-3f);
        // The height comes from the parent alone, so the node must take the light's world
        // position.
        EXPECT_EQ(shadow.node().translation().y, 10.0f);
        EXPECT_EQ(shadow.node().width, 100.0f);
        EXPECT_EQ(shadow.node().height, 100.0f);
        EXPECT_EQ(shadow.node().range, 10000.0f);
        EXPECT_EQ(shadow.node().kind, quern::scene::Light::kOrthographicKind);
        EXPECT_EQ(shadow.pass().enabled, 1u);
        // Switching the pass on has to mark the owning list as not compiled, or the list would go
        // on without the newly enabled pass.
        EXPECT_EQ(shadow.list.compiled, 0u);
        // No render system, no camera: the matrix stays as it was.
        const f32* matrix = w.lighting->shadowMatrix()->storage();
        const quern::math::Matrix4 identity;
        EXPECT_EQ(Floats(matrix, matrix + 16), Floats(identity.m, identity.m + 16));
    }
}

TEST_F(LightingSystemTest, TheShadowNeedsTheSettingAPassAndAnActiveLight)
{
    enum Missing { Setting, Pass, ActiveLight };
    // Each round takes away exactly one of the three conditions and leaves the other two in place,
    // so none of them can be covered by another.
    for (const Missing missing : { Setting, Pass, ActiveLight }) {
        SCOPED_TRACE(missing);
        Settings::Renderer.renderShadows = missing != Setting;
        LightingWorld w;
        ShadowPassFixture shadow;
        w.context.shadowPass = missing == Pass ? nullptr : &shadow.pass();
        const EntityHandle sun = w.addDirectionalLight(Quaternion::fromAxisAngle(1, { 1, 0, 0 }), 1, true);
        // Position and rotation both differ from the node's defaults; had the node been aimed, its
        // x would be 4 and not 0.
        w.scene.get<Transform>(sun).position = { 4, 5, 6 };
        w.scene.start();
        if (missing == ActiveLight)
            w.scene.world().deactivateEntity(sun);
        w.update();
        EXPECT_EQ(shadow.node().translation().x, 0.0f);
        expectRotation(shadow.node().rotation(), {});
        EXPECT_EQ(shadow.pass().enabled, 0u);
    }
}

// Makes a texture on the null display's kind of pixel buffer. Only its format and its identity
// matter to the tests; 16 by 16 is just a size.
Ref textureOf(const quern::graphics::PixelFormat& format)
{
    auto* image = new quern::graphics::NullPixelBuffer;
    image->create(quern::graphics::PixelBufferFormat::create2D(16, 16, format), 0);
    return Ref(new quern::graphics::Texture(image));
}

// Records the unit on the property without giving it a texture, which is enough for set-up to
// count the unit as taken.
quern::i32 addTexture(GenericMaterial& material, const char* name, quern::i32 unit)
{
    const quern::i32 index = material.addProperty(name, MaterialPropertyType::Texture);
    material.property(index).unit = unit;
    return index;
}

TEST_F(LightingSystemTest, WithShadowsMaterialsTakeTheShadowMapOnTheNextUnitAndShareOneShadowMatrix)
{
    Settings::Renderer.renderShadows = true;
    LightingWorld w;
    w.scene.start();
    Ref heldA(new GenericMaterial);
    Ref heldB(new GenericMaterial);
    GenericMaterial& a = *heldA.get<GenericMaterial>();
    GenericMaterial& b = *heldB.get<GenericMaterial>();
    addTexture(a, "_MainTex", 0);
    // Leaves a gap at unit 1. The expected unit is 3, one above the highest in use, so gaps are
    // not filled; a material with no textures starts at 0.
    addTexture(a, "_Detail", 2);
    w.lighting->setUpMaterial(a);
    w.lighting->setUpMaterial(b);

    for (GenericMaterial* material : { &a, &b }) {
        const quern::i32 map = material->findProperty("shadowMap");
        const quern::i32 matrix = material->findProperty("shadowMatrix");
        ASSERT_TRUE(map != 0 && matrix != 0);
        EXPECT_EQ(material->property(map).type, static_cast<u32>(MaterialPropertyType::Texture));
        // No shadow pass has been given to the context, so the property exists but has no texture
        // yet.
        EXPECT_EQ(material->property(map).texture, nullptr);
        EXPECT_EQ(material->property(matrix).type, static_cast<u32>(MaterialPropertyType::Uniform));
        // Both materials point at the system's own uniform, so one write to the matrix reaches
        // both of them.
        EXPECT_EQ(material->property(matrix).uniform, w.lighting->shadowMatrix());
    }
    EXPECT_EQ(a.property(a.findProperty("shadowMap")).unit, 3);
    EXPECT_EQ(b.property(b.findProperty("shadowMap")).unit, 0);
    EXPECT_EQ(w.lighting->shadowMatrix()->name(), "shadowMatrix");
}

// There is no unit 8: a pass built with it would end in the fatal path.
TEST_F(LightingSystemTest, AMaterialWithEveryTextureUnitTakenGetsNoShadowMap)
{
    Settings::Renderer.renderShadows = true;
    LightingWorld w;
    w.scene.start();
    Ref held(new GenericMaterial);
    GenericMaterial& material = *held.get<GenericMaterial>();
    // One texture on unit 7 is enough: the next unit is counted from the highest in use, although
    // 0 to 6 are free.
    addTexture(material, "_Last", 7);
    w.lighting->setUpMaterial(material);
    EXPECT_EQ(material.findProperty("shadowMap"), 0);
    // The matrix needs no texture unit and is still added, and the shader must still build without
    // the map.
    EXPECT_NE(material.findProperty("shadowMatrix"), 0);
    EXPECT_NE(material.getShader(), nullptr);
}

TEST_F(LightingSystemTest, TheShadowMapIsTheShadowPassDepthTextureOrNone)
{
    using quern::graphics::Texture;
    using quern::graphics::TextureRenderTarget;
    Settings::Renderer.renderShadows = true;
    LightingWorld w;
    ShadowPassFixture shadow;
    const Ref target(new TextureRenderTarget);
    const Ref colour = textureOf(quern::graphics::PixelFormat::B8G8R8);
    const quern::graphics::Channel depthChannel { quern::graphics::ChannelContent::D,
        quern::graphics::ChannelType::Unsigned, 24, 0, 0 };
    const Ref depth = textureOf(quern::graphics::PixelFormat::fromOneChannel(depthChannel, 0));
    // The colour texture goes in first, so code that simply took the target's first texture would
    // fail the check.
    target.get<TextureRenderTarget>()->addTexture(colour.get<Texture>());
    target.get<TextureRenderTarget>()->addTexture(depth.get<Texture>());
    shadow.pass().setOutput(target.get<TextureRenderTarget>());
    w.context.shadowPass = &shadow.pass();
    w.scene.start();
    Ref held = w.litMaterial();
    GenericMaterial& material = *held.get<GenericMaterial>();
    const quern::i32 map = material.findProperty("shadowMap");

    w.assign(material);
    EXPECT_EQ(material.property(map).texture, depth.get<Texture>());
    material.getShader();
    // The material has no other textures, so its map is on unit 0.
    EXPECT_EQ(material.textureState()->texture(0), depth.get<Texture>());

    // With the pass gone the material lets go of its map rather than keep a
    // texture that may be freed with the pass.
    w.context.shadowPass = nullptr;
    w.assign(material);
    EXPECT_EQ(material.property(map).texture, nullptr);
    // The built pass's texture state must be cleared along with the property; getShader is not
    // called again in between.
    EXPECT_EQ(material.textureState()->texture(0), nullptr);
}

} // namespace
