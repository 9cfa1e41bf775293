#pragma once

#include "scene.h"

#include <utility>
#include <vector>

// A frame of the accuracy lab's clutter condition, written out: the circle,
// its ground and blur, the disks drawn over it and the lines drawn last.
inline SceneRecipe clutterScene(SceneCircle circle, double background, double blur, std::vector<SceneCircle> clutter,
                                std::vector<SceneLine> lines) {
    SceneRecipe s;
    s.circle = circle;
    s.background = background;
    s.blurSigma = blur;
    s.clutter = std::move(clutter);
    s.lines = std::move(lines);
    return s;
}
