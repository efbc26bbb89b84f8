// Complex numbers as a plain pair of doubles, passed and returned by value.
#ifndef ROTCOIL_SUPPORT_COMPLEX_H
#define ROTCOIL_SUPPORT_COMPLEX_H

struct Complex {
    double re;
    double im;
};

#endif
