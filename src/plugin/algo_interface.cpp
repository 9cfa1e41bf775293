/*
 * Default bodies of IAlgo: both queries answer true, both notices do nothing.
 */
#include "calicenter/algo.h"

IAlgo::~IAlgo() = default;

bool IAlgo::queryA() { return true; }

void IAlgo::noticeA() {}

void IAlgo::noticeB() {}

bool IAlgo::queryB() { return true; }
