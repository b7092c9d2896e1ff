put(src, 'no')
