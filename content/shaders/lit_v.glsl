#version 140
// The lit material's vertex program. Lighting is done in world space, fog by
// the depth in view space; the shadow map is looked up through the shadow
// matrix, which takes view space to the map. With a skinning palette
// (numBones above 0) each vertex is moved by up to four weighted bones, as
// the skinning system does on the processor.
//
// The texture runs by the mesh's own coordinates, or, with laidByFaceSize
// at 1, on each face of a box (the cube, scaled to any length) by the face's
// size in world units: the cube's coordinates run the texture once over a
// face however long it is, and a long slab or a tall cliff would stretch
// each texel along it. Laid by size, a round of the
// texture is as long as it is tall on every piece, and the material's scale
// is rounds per unit. One program serves both ways: a second one would be
// compiled and linked at start and its draws set up by the driver apart.

uniform mat4 modelViewProjectionMatrix;
uniform mat4 modelViewMatrix;
uniform mat4 modelMatrix;
// The model matrix without its translation.
uniform mat4 normalMatrix;
uniform mat4 shadowMatrix;
// As many bones as a skinned mesh may name.
uniform mat4 skinningPalette[70];
uniform float numBones;
// 0 or 1; the game sets 0 on every copy of a material that sets none.
uniform float laidByFaceSize;
uniform vec4 _MainTexScaleOffset;
uniform vec4 lightmapScaleOffset;

in vec4 position;
in vec3 normal;
in vec2 texcoord0;
in vec2 texcoord1;
in vec4 blendindices;
in vec4 blendweight;

out vec2 texCoord;
out vec2 lightmapCoord;
out vec3 worldPosition;
out vec3 worldNormal;
out float viewDepth;
out vec4 shadowCoord;

void skin(inout vec4 p, inout vec3 n)
{
    vec3 skinned = vec3(0.0);
    vec3 skinnedNormal = vec3(0.0);
    float boneCount = min(numBones, 70.0);
    for (int k = 0; k < 4; ++k) {
        float weight = blendweight[k];
        // A weight of 0, or one that is no number, is no influence.
        if (!(weight > 0.0 || weight < 0.0))
            continue;
        // Nor is a bone index outside the palette (or no number): its weight
        // is dropped, not given to some other bone.
        float shifted = blendindices[k] + 0.5;
        if (!(shifted >= 0.0 && shifted < boneCount))
            continue;
        int bone = int(shifted);
        skinned += (skinningPalette[bone] * p).xyz * weight;
        skinnedNormal += mat3(skinningPalette[bone]) * n * weight;
    }
    p = vec4(skinned, 1.0);
    n = skinnedNormal;
}

// Where a box's vertex lies on its face, in world units: the model matrix's
// scale along the box's own axes, turned with the box, so the texture stays
// on it as it moves or turns.
vec2 onBoxFace(vec3 p, vec3 n)
{
    vec3 size = vec3(length(modelMatrix[0].xyz), length(modelMatrix[1].xyz), length(modelMatrix[2].xyz));
    vec3 sized = p * size;
    vec3 facing = abs(n);
    return facing.z >= max(facing.x, facing.y) ? sized.xy : (facing.x >= facing.y ? sized.zy : sized.xz);
}

void main()
{
    vec4 p = vec4(position.xyz, 1.0);
    vec3 n = normal;
    vec2 laid = laidByFaceSize > 0.5 ? onBoxFace(p.xyz, n) : texcoord0;
    if (numBones > 0.5)
        skin(p, n);
    texCoord = laid * _MainTexScaleOffset.xy + _MainTexScaleOffset.zw;
    lightmapCoord = texcoord1 * lightmapScaleOffset.xy + lightmapScaleOffset.zw;
    worldPosition = (modelMatrix * p).xyz;
    worldNormal = mat3(normalMatrix) * n;
    vec4 viewPosition = modelViewMatrix * p;
    viewDepth = -viewPosition.z;
    shadowCoord = shadowMatrix * viewPosition;
    gl_Position = modelViewProjectionMatrix * p;
}
