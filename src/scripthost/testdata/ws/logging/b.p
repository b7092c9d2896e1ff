put(src, 'b')
