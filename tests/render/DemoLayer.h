#pragma once

#include "config/LayerSettings.h"

// The values of a freshly created layer (Demo 1's only layer), as the
// renderer's copy holds them after reading its file.
inline ikm::config::LayerSettings demoLayer()
{
    ikm::config::LayerSettings s;
    s.textContent = QStringLiteral("Sample watermark @2023");
    ikm::config::DefaultLogFont(s.Font);
    s.FontPointSize = 20;
    s.AutoFontSizePercent = 50;
    s.Location = ikm::config::CenterCenter;
    s.Rotation = 30;
    s.Transparency = 255;
    s.ShadowH = 2;
    s.ShadowV = 2;
    s.ShadowAlpha = 80;
    s.ShadowColor = 8421504;
    s.BFillText = 1;
    s.TextColor = 734110;
    s.EdgeColor = 32896;
    s.EdgeLineThickness = 1;
    s.EdgeAlpha = 255;
    s.TDTextColor = 8421504;
    s.TDTextOffset = 6;
    s.TDTextPos = 3;
    s.GradientBeginColor = 16776960;
    s.GradientEndColor = 255;
    s.ScaleTextWT = 1;
    s.ImgSizePercent = 100;
    s.ImageLocation = ikm::config::CenterCenter;
    s.ImageTransparency = 100;
    s.ScaleImgWT = 1;
    return s;
}

// Demo 1 with every text effect on, as heavy as the editor allows.
inline ikm::config::LayerSettings everyEffectLayer()
{
    ikm::config::LayerSettings s = demoLayer();
    s.BAddShadow = 1;
    s.ShadowBR = 10;
    s.BDrawEdge = 1;
    s.EdgeLineThickness = 3;
    s.B3DText = 1;
    s.TDTextOffset = 50;
    s.BGradientText = 1;
    s.BCoverImage = 1;
    s.coverImgMethod = 1;
    return s;
}
