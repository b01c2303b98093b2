#pragma once

// The controllers' handles live with the page building blocks, which hand them to feature pages.
#include "core/base/Controllers.h"
