put(src,
