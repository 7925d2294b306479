#version 140
// The lit material's vertex program for boxes: the cube and the pillar,
// scaled to any length. The mesh's own coordinates run the texture once (or
// four times) over a face however long it is, and a long slab or a tall
// cliff stretches each texel along it; here the texture is laid on each face
// by the face's size in world units instead, so that a round of it is as
// long as it is tall on every piece: the material's scale is rounds per
// unit. Lighting, fog and the shadow lookup are the lit program's.

uniform mat4 modelViewProjectionMatrix;
uniform mat4 modelViewMatrix;
uniform mat4 modelMatrix;
// The model matrix without its translation.
uniform mat4 normalMatrix;
uniform mat4 shadowMatrix;
uniform vec4 _MainTexScaleOffset;
uniform vec4 lightmapScaleOffset;

in vec4 position;
in vec3 normal;
in vec2 texcoord1;

out vec2 texCoord;
out vec2 lightmapCoord;
out vec3 worldPosition;
out vec3 worldNormal;
out float viewDepth;
out vec4 shadowCoord;

void main()
{
    vec4 p = vec4(position.xyz, 1.0);
    // The box's own axes in world units: the model matrix's scale, turned
    // with the box, so the texture stays on it as it moves or turns.
    vec3 size = vec3(length(modelMatrix[0].xyz), length(modelMatrix[1].xyz), length(modelMatrix[2].xyz));
    vec3 sized = p.xyz * size;
    vec3 facing = abs(normal);
    vec2 onFace = facing.z >= max(facing.x, facing.y) ? sized.xy : (facing.x >= facing.y ? sized.zy : sized.xz);
    texCoord = onFace * _MainTexScaleOffset.xy + _MainTexScaleOffset.zw;
    lightmapCoord = texcoord1 * lightmapScaleOffset.xy + lightmapScaleOffset.zw;
    worldPosition = (modelMatrix * p).xyz;
    worldNormal = mat3(normalMatrix) * normal;
    vec4 viewPosition = modelViewMatrix * p;
    viewDepth = -viewPosition.z;
    shadowCoord = shadowMatrix * viewPosition;
    gl_Position = modelViewProjectionMatrix * p;
}
