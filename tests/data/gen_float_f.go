// Writes float_f.txt: IEEE-754 bits in hex and the shortest positional text
// of the value ('f' format, shortest precision), the form line-protocol
// floats take. Run with: go run gen_float_f.go > float_f.txt
package main

import (
	"fmt"
	"math"
	"math/rand"
	"strconv"
)

func main() {
	r := rand.New(rand.NewSource(1))
	values := []float64{0, 1, -1, 0.1, 1e21, 1e22, 1e23, 5e-324, math.MaxFloat64, 123456789.125, 1.0 / 3}
	for i := 0; i < 400; i++ {
		switch i % 4 {
		case 0:
			values = append(values, math.Float64frombits(r.Uint64()))
		case 1:
			values = append(values, r.NormFloat64()*math.Pow(10, float64(r.Intn(40)-20)))
		case 2:
			values = append(values, float64(float32(r.Float64()*1000)))
		default:
			values = append(values, float64(r.Int63n(1<<53))/math.Pow(2, float64(r.Intn(60))))
		}
	}
	for _, v := range values {
		if math.IsNaN(v) || math.IsInf(v, 0) {
			continue
		}
		fmt.Printf("%016x %s\n", math.Float64bits(v), strconv.FormatFloat(v, 'f', -1, 64))
	}
}
