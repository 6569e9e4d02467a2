// Small painting tools the pictures share: colour mixing, soft shadows, engraved text,
// the hardware key cap and the speaker grille (drawn both in the body and on the grille
// buttons, so the two must come from one place).
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRectF>
#include <QString>

namespace varnel::picgen {

QColor mix(const QColor& a, const QColor& b, double t);
QColor alpha(QColor c, int a);
// A fixed pseudo-random value in [-1, 1] for a pixel, so grain looks the same on every build.
double grain(int x, int y, unsigned seed = 0);

// An empty transparent canvas and a painter on it with antialiasing on.
QImage canvas(int width, int height);
void smooth(QPainter& p);

// Separable box blur (three passes, close to a gaussian) of a premultiplied image.
QImage blurred(const QImage& image, int radius);
// A blurred copy of `shape` in `colour`, moved by `offset`: a drop shadow or a glow.
void softShadow(QPainter& p, const QPainterPath& shape, QPointF offset, int radius, const QColor& colour);
// A shadow inside `shape`, cast by its edge as if lit from the side opposite `offset`.
void innerShadow(QPainter& p, const QPainterPath& shape, QPointF offset, int radius, const QColor& colour);

QPainterPath roundedRect(const QRectF& r, double radius);
// Outlines `path` with a one-pixel pen whose colour runs from the top of `r` to its
// bottom through `stops`: the bevels and lips that make an edge look lit from above.
void strokeLitEdge(QPainter& p, const QPainterPath& path, const QRectF& r, const QGradientStops& stops);
QPainterPath ellipse(const QRectF& r);

// Fonts: 宋体 and 楷体 map to the AR PL families, Latin text to DejaVu Sans.
QFont songFont(int pixelSize);
QFont kaiFont(int pixelSize);
QFont sansFont(int pixelSize, bool bold);
// Text pressed into the surface: a dark edge above, a light edge below, then the face.
void engravedText(QPainter& p, const QRectF& r, int flags, const QString& text, const QFont& font,
                  const QColor& face, int depth = 60);

// A physical key cap seen from above, filling `r` (drop shadow included). `pressed` sinks
// it: darker, flatter, no shadow. `tone` is the cap's base colour.
struct CapStyle {
    QColor tone{64, 70, 84};
    double radius = 3;
    int shadow = 110;        // drop shadow strength when up
    bool glossy = false;     // a brighter top sheen (metal-like caps)
};
// Returns the cap's top face, where icons go (already moved when pressed).
QRectF drawCap(QPainter& p, const QRectF& r, bool pressed, const CapStyle& style);

// The round speaker grille centred at `c`; `lit` draws it brighter (sound coming out).
void drawGrille(QPainter& p, QPointF c, bool lit);
// The lit grille as an overlay on a transparent picture: rim, perforations and glow, the
// metal between the holes only tinted, so a picture frame under it shows through the mesh.
// Over the body's own grille it reads as that grille lit.
void drawGrilleOverlay(QPainter& p, QPointF c);
// The socket a grille sits in, drawn by the body.
void drawGrilleSocket(QPainter& p, QPointF c);

// A small round lamp; `on` lights it with a halo. `idle` (0 to 1) is how much of its colour
// an unlit lamp still shows: 0 for an indicator, more for a coloured button mark.
void drawLamp(QPainter& p, QPointF c, double r, const QColor& onColour, bool on, double idle = 0);

}  // namespace varnel::picgen
