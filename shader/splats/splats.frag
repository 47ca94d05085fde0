#version 330 core
in vec3 splatColor;
out vec4 fragColor;

void main()
{
    fragColor = vec4(splatColor, 1.0);
}
