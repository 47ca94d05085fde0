#version 330 core
// Full-screen quad over the 3D view. The screen buffers start at (0, 0) while the view may
// start right of the settings panel, so the buffer coordinate travels as a varying.
layout(location = 0) in vec2 position;

out vec2 screenCoord;

void main()
{
    screenCoord = position * 0.5 + 0.5;
    gl_Position = vec4(position, 0.0, 1.0);
}
