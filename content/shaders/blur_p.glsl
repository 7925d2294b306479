#version 140
// One direction of a separable Gaussian blur over nine taps spaced by the
// offset. Each pair of neighbouring taps is read as one linearly filtered
// sample between them, placed and weighted so that it stands for both: five
// reads instead of nine.

uniform sampler2D _MainTex;
// The step between taps in texture coordinates (x, y).
uniform vec4 offsets;

in vec2 texCoord;

out vec4 fragColor;

void main()
{
    // Binomial weights of the nine-tap kernel, summing to 1: the middle tap
    // 0.2270270; taps 1 and 2 (0.1945946 + 0.1216216) read at 1.3846154
    // steps, taps 3 and 4 (0.0540540 + 0.0162162) at 3.2307692 steps.
    vec2 near = offsets.xy * 1.3846154;
    vec2 far = offsets.xy * 3.2307692;
    vec4 sum = texture(_MainTex, texCoord) * 0.2270270;
    sum += (texture(_MainTex, texCoord + near) + texture(_MainTex, texCoord - near)) * 0.3162162;
    sum += (texture(_MainTex, texCoord + far) + texture(_MainTex, texCoord - far)) * 0.0702702;
    fragColor = sum;
}
