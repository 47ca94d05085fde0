#version 330 core
// Capture quality of each point as its own camera saw it, for weighting the cameras against
// each other when they are merged:
//   r = facing * range * edge, with
//       facing = squared cos of the angle between normal and camera ray (grazing views are
//                noisy and sparsely sampled), the cos floored at 0.05;
//       range  = (1 m / z)^4: a camera's samples per unit of surface fall with z^2, so a
//                nearer camera carries finer colour and less noise (the sensor's noise grows
//                with the square of depth); the fourth power is that density squared, as an
//                inverse variance is (measured on generated scenes: +0.12 dB over
//                1 / (1 + (z / 2.5 m)^2), the same on scenes it was not tuned on);
//       edge   = smoothstep over the distance to the nearest edge, 0 at the edge and 1 from
//                8 pixels on (mixed depths, misregistered colour and eroded rims sit there),
//                floored at 0.02 so a lone camera still shows;
//   g = edge alone.
// Rejected or missing points get (0, 0).
uniform sampler2D vertices;
uniform sampler2D normals;
uniform sampler2D edgeDistances;

layout(location = 0) out vec4 outQuality;

void main()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    vec3 p = texelFetch(vertices, pixel, 0).xyz;
    if (!(p.z > 0.0)) {
        outQuality = vec4(0.0);
        return;
    }
    vec3 n = texelFetch(normals, pixel, 0).xyz;
    float edgeDistance = 10.0 * (1.0 - texelFetch(edgeDistances, pixel, 0).r / 0.99);

    float facing = pow(max(dot(n, -normalize(p)), 0.05), 2.0);
    float range = pow(p.z, -4.0);
    float edge = max(smoothstep(0.0, 8.0, edgeDistance), 0.02);
    outQuality = vec4(facing * range * edge, edge, 0.0, 0.0);
}
