// Complex arithmetic on doubles for the model's functions.
//
// Written out by hand so that every product and sum is the plain IEEE
// operation in the order shown (no library recovery of infinities and NaNs).
#ifndef GRIDSIM_MODEL_IEEE14_FUNCTIONS_COMPLEX_H
#define GRIDSIM_MODEL_IEEE14_FUNCTIONS_COMPLEX_H

namespace ieee14 {

struct Cx {
    double re;
    double im;
};

inline Cx operator+(Cx a, Cx b) {
    return {a.re + b.re, a.im + b.im};
}
inline Cx operator-(Cx a, Cx b) {
    return {a.re - b.re, a.im - b.im};
}
inline Cx operator-(Cx a) {
    return {-a.re, -a.im};
}
inline Cx operator*(Cx a, Cx b) {
    return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Cx operator*(double s, Cx a) {
    return {s * a.re, s * a.im};
}
inline bool isZero(Cx a) {
    return a.re == 0.0 && a.im == 0.0;
}

// The rotation by 120 degrees and its square.
inline constexpr Cx kRotation{-0.5, 0.8660254037844386};
inline constexpr Cx kRotation2{-0.5, -0.8660254037844386};

}  // namespace ieee14

#endif
